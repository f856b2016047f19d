function korvanel_fuse_save(f, file)
%KORVANEL_FUSE_SAVE Saves the open fusion F (as korvanel_fuse keeps it:
%   its handle and records) to FILE, whole or not at all: the volume's
%   blocks, the views kept for relocalisation, the camera model, the last
%   pose and the motion into it, and F's trajectory, lost and relocalised
%   pairs (docs/fusion-file.md).  A file that cannot be written raises
%   Korvanel:fuseFile naming FILE and why, FILE left as it was.
  file = korvanel_name_input(file, 'the file to save to', 'Korvanel:fuseFile');
  if exist('OCTAVE_VERSION', 'builtin')
    file = tilde_expand(file);  % as Octave's own fopen does
  end
  try
    % The trajectory's rows one after another, as the core takes them.
    korvanel_fuse_core([double(f.id), double(f.served)], double(unicode2native(file, 'UTF-8')), ...
                       double(f.served), reshape(double(f.trajectory).', 1, []), double(f.lost), ...
                       double(f.relocalised));
  catch failure
    message = korvanel_core_message(failure, 'korvanel_fuse_core');
    if strcmp(failure.identifier, 'Korvanel:fuseFile')
      error('Korvanel:fuseFile', 'cannot save %s: %s.', file, message);
    end
    error('Korvanel:fuse', '%s', message);
  end
end
