function o = korvanel_fuse_options(options, one_call)
%KORVANEL_FUSE_OPTIONS korvanel_fuse's name and value pairs, each checked
%   once, before anything starts: o.voxel; o.size and o.origin ([] for no
%   box; the origin centred on the axis where only the size is given);
%   o.budget ([] for what the host can give); o.poses (K x 8, quaternions
%   normalised; 0 rows where not given) and o.posesFile (the file they were
%   read from, their rows then by time, the last of each stamp; '' for rows
%   given, taken in order); o.calibration (korvanel_calibration's where not
%   given) and o.values, its values as the core takes them; o.rowsRead
%   (seconds; where not given, what the sensor korvanel(1) starts says:
%   korvanel_replay's rowsRead while a recording is chosen, else the live
%   sensor's).  ONE_CALL: korvanel_fuse(frames, ...),
%   whose own o.view ([] where not given: the display decides), o.quiet,
%   o.save (the file to save the scan to as it ends, '' where not given)
%   and o.record (the folder to record into; '' for none) are taken too;
%   'start' refuses them.  o.resume: the file of a saved fusion to carry on
%   ('' where not given), whose volume and camera the file holds: voxel,
%   size, origin and calibration are then refused.
  o = struct('voxel', 0.01, 'size', [], 'origin', [], 'budget', [], 'poses', zeros(0, 8), 'posesFile', '', ...
             'calibration', [], 'rowsRead', [], 'view', [], 'quiet', false, 'resume', '', 'save', '', ...
             'record', '');
  names = 'voxel, size, origin, budget, poses, calibration, rowsRead and resume';
  if one_call
    names = 'voxel, size, origin, budget, poses, calibration, rowsRead, resume, view, quiet, save and record';
  end
  held = {};  % the options a saved fusion's file holds, as given
  if mod(numel(options), 2) ~= 0
    error('Korvanel:fuse', 'options come in pairs: a name (%s) and a value.', names);
  end
  for k = 1:2:numel(options)
    name = options{k};
    value = options{k + 1};
    if ~ischar(name) || size(name, 1) ~= 1
      error('Korvanel:fuse', 'option names are %s.', names);
    end
    name = lower(name);
    if any(strcmp(name, {'voxel', 'size', 'origin', 'calibration'}))
      held{end + 1} = name; %#ok<AGROW>
    end
    switch name
      case 'voxel'
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~(value > 0) || ~isfinite(value)
          error('Korvanel:fuse', 'voxel must be a positive number of metres.');
        end
        o.voxel = double(value);
      case 'size'
        if ~isnumeric(value) || numel(value) ~= 3 || ~isreal(value) || ~all(value(:) > 0) || ~all(isfinite(value(:)))
          error('Korvanel:fuse', 'size must be three positive numbers of metres.');
        end
        o.size = double(reshape(value, 1, 3));
      case 'origin'
        if ~isnumeric(value) || numel(value) ~= 3 || ~isreal(value) || ~all(isfinite(value(:)))
          error('Korvanel:fuse', 'origin must be three finite numbers of metres.');
        end
        o.origin = double(reshape(value, 1, 3));
      case 'budget'
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~(value > 0) || ~isfinite(value)
          error('Korvanel:fuse', 'budget must be a positive number of megabytes.');
        end
        o.budget = double(value);
      case 'poses'
        if ischar(value) || (isa(value, 'string') && isscalar(value))
          o.posesFile = korvanel_name_input(value, 'the poses'' file name', 'Korvanel:fuse');
          o.poses = timed_poses(o.posesFile);
        else
          o.poses = checked_poses(value);
          o.posesFile = '';
        end
      case 'calibration'
        o.calibration = value;
      case 'rowsread'
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~(value >= 0 && value <= 1 / 30)
          error('Korvanel:fuse', 'rowsRead must be a number of seconds from 0 to 1/30.');
        end
        o.rowsRead = double(value);
      case 'resume'
        o.resume = korvanel_name_input(value, 'the file to resume', 'Korvanel:fuseFile');
      case 'save'
        if ~one_call
          error('Korvanel:fuse', ['save is an option of the one call korvanel_fuse(frames, ...), not of ' ...
                '''start'': korvanel_fuse(f, ''save'', file) saves an open fusion.']);
        end
        o.save = korvanel_name_input(value, 'the file to save to', 'Korvanel:fuseFile');
      case {'view', 'quiet'}
        % A fusion fed from a loop of one's own draws and prints nothing.
        if ~one_call
          error('Korvanel:fuse', '%s is an option of the one call korvanel_fuse(frames, ...), not of ''start''.', name);
        end
        if ~isscalar(value) || ~(islogical(value) || isnumeric(value)) || ~isreal(value) || isnan(value)
          error('Korvanel:fuse', '%s must be true or false.', name);
        end
        o.(name) = logical(value);
      case 'record'
        % The folder is claimed only once every option has passed.
        if ~one_call
          error('Korvanel:fuse', 'record is an option of the one call korvanel_fuse(frames, ...), not of ''start''.');
        end
        o.record = korvanel_name_input(value, 'the record folder', 'Korvanel:fuse');
      otherwise
        error('Korvanel:fuse', 'unknown option %s: the options are %s.', options{k}, names);
    end
  end
  if ~isempty(o.resume) && ~isempty(held)
    error('Korvanel:fuse', ['%s comes from the saved fusion when resuming: with ''resume'' only budget, ' ...
          'poses (those of the pairs from there) and rowsRead may be given.'], held{1});
  end
  if ~isempty(o.origin) && isempty(o.size)
    error('Korvanel:fuse', 'origin places the box that size gives: give size with it.');
  end
  if ~isempty(o.size) && isempty(o.origin)
    o.origin = [-o.size(1) / 2, -o.size(2) / 2, 0];
  end
  if isempty(o.calibration)
    o.calibration = korvanel_calibration();
  end
  if isempty(o.rowsRead)
    o.rowsRead = korvanel_sensor_rows_read();
  end
  o.values = korvanel_calibration_values(o.calibration, 'Korvanel:fuse');
end

% Poses as the trajectory gives them, their quaternions normalised.
function poses = checked_poses(value)
  if ~isnumeric(value) || ~isreal(value) || ndims(value) ~= 2 || size(value, 2) ~= 8 || isempty(value) || ...
     ~all(isfinite(value(:)))
    error('Korvanel:fuse', 'poses must be a K x 8 real matrix: timestamp tx ty tz qx qy qz qw a row.');
  end
  poses = double(value);
  lengths = sqrt(sum(poses(:, 5:8) .^ 2, 2));
  bad = find(abs(lengths - 1) > 1e-3, 1);
  if ~isempty(bad)
    error('Korvanel:fuse', 'poses must hold rotations: quaternion %d is %.6g long, not 1 (within 1e-3).', ...
          bad, lengths(bad));
  end
  poses(:, 5:8) = bsxfun(@rdivide, poses(:, 5:8), lengths);
end

% A trajectory file's rows by time, the last of rows with one stamp, as
% the TUM tools read a file.
function poses = timed_poses(name)
  rows = korvanel_read_poses(name, 'Korvanel:fuse');
  if isempty(rows)
    error('Korvanel:fuse', 'the poses'' file %s holds no pose.', name);
  end
  poses = checked_poses(rows);
  [unused, last] = unique(poses(:, 1), 'last'); %#ok<ASGLU>
  poses = poses(last, :);
end
