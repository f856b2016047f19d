function f = korvanel_fuse_resume(file, budget, poses, poses_file, rows_read)
%KORVANEL_FUSE_RESUME The fusion saved in FILE (korvanel_fuse_save's)
%   carried on, as korvanel_fuse('start', ...) gives one: its volume, views
%   and last pose as saved, with blocks up to BUDGET megabytes ([]: its own
%   budget, as far as this host can give it), and its records as saved, the
%   pairs fed counting on from the saved ones.  POSES (K x 8, checked) are
%   those of the pairs fed from here (or, read from POSES_FILE, found by
%   each pair's time; '' for rows given); ROWS_READ the sensor's seconds to
%   read a frame's rows, as 'start' takes it.  A file that cannot be one (cut
%   short, corrupt, of another version, too large for the budget, not a
%   plain file in its folder) raises Korvanel:fuseFile naming FILE and why,
%   nothing started.
  file = korvanel_name_input(file, 'the file to resume', 'Korvanel:fuseFile');
  if exist('OCTAVE_VERSION', 'builtin')
    file = tilde_expand(file);
  end
  if isempty(budget)
    budget = 0;
  end
  try
    [id, served, trajectory, lost, relocalised, volume] = ...
        korvanel_fuse_core([], double(unicode2native(file, 'UTF-8')), budget, rows_read);
  catch failure
    if strcmp(failure.identifier, 'Korvanel:notBuilt')
      error('Korvanel:fuse', 'korvanel_fuse needs korvanel_fuse_core, the compiled companion built with the module.');
    end
    message = korvanel_core_message(failure, 'korvanel_fuse_core');
    if strcmp(failure.identifier, 'Korvanel:fuseFile')
      error('Korvanel:fuseFile', 'cannot resume %s: %s.', file, message);
    end
    error('Korvanel:fuse', '%s', message);
  end
  % The poses given are the next pairs': rows before them stand for the
  % pairs fed before the save, which no pose is taken for again.
  if ~isempty(poses) && isempty(poses_file)
    poses = [zeros(served, 8); poses];
  end
  f = korvanel_fuse_records('new', id, poses, poses_file);
  f.served = served;
  f.trajectory = trajectory;
  f.lost = lost;
  % A saved scan keeps which pairs were lost, not why.
  f.why = zeros(size(lost));
  f.relocalised = relocalised;
  f.full = volume(1) ~= 0;
  f.outside = volume(2);
end
