function out = korvanel_fuse(first, varargin)
%KORVANEL_FUSE Scans a scene into a coloured 3D mesh: camera tracking and fusion.
%
%   model = korvanel_fuse(frames) initialises the sensor (korvanel(1)): the
%   live sensor, or the recording chosen with korvanel_replay; then tracks
%   the camera and fuses up to FRAMES frame pairs (fewer when a replay
%   ends) into a truncated signed distance volume with colour, and returns
%   its surface.  Each pair is tracked against the model fused so far: its
%   points against the model's surface (point to plane) and its colour's
%   brightness against the model's, so that a flat wall with a picture on
%   it still pins the camera; readings far from the model (something that
%   moved) barely pull, and space a pair sees as free through a surface
%   fades that surface within a few pairs, so what moves leaves no ghost.
%   The model is:
%
%     vertices    N x 3 double, metres, in the first fused frame's
%                 colour-camera coordinates, with korvanel_pointcloud's axes
%                 (x right, y down, z forward)
%     faces       M x 3 double, 1-based rows of vertices, wound so that
%                 cross(v2 - v1, v3 - v1) points out of the surface, toward
%                 the cameras that saw it.  Each vertex lies on an edge
%                 between two voxels of opposite sign; no vertex is
%                 repeated and no edge is in more than two faces; where the
%                 surface closes every edge is in exactly two (watertight).
%                 A vertex where two sheets of surface meet may be shared by
%                 two fans of faces (not every vertex is manifold).
%     colours     N x 3 uint8: the mean of the colour samples the voxels
%                 around each vertex got (each voxel's last 100 at most);
%                 black where no colour was seen
%     trajectory  K x 8, a row a fused pair: timestamp tx ty tz qx qy qz qw,
%                 the colour camera's pose (TUM's form; row 1 the
%                 identity); timestamps the recording's own when replaying,
%                 else seconds since 1970
%     lost        the 1-based numbers of the pairs fed that were not fused:
%                 fewer than 1000 depth readings between 0.3 and 4 m (a
%                 sensor warming up, a hand over it), or tracking lost; the
%                 first pair with enough readings starts the model.  After
%                 a lost pair each pair is tried from the last pose fused
%                 and from the poses of the views kept of the scan so far
%                 (one wherever the camera had not been within 15 cm and
%                 15 degrees) most like it, and fusing resumes, at the pose
%                 found, once one matches: point the camera back at
%                 somewhere it has seen
%     relocalised the 1-based numbers of the pairs where fusing resumed
%                 after a loss
%     full        true when the volume's memory ran out: what was seen
%                 after that beyond the blocks made was not fused (warned
%                 of once, Korvanel:fuseFull)
%     outside     readings that fell outside the box 'size' gave, not
%                 fused (warned of once, Korvanel:fuseOutside); 0 without
%                 a box
%     seconds     struct with tracking and fusing: mean seconds a pair
%
%   Every pair fed is fused (a row of trajectory) or lost.  A capture in
%   which neither frame came is not a pair and is not fed; a pair whose
%   colour did not come (all zeros) is fused for its geometry and leaves
%   the colours as they are.
%
%   Options, as name and value pairs:
%     'voxel'        voxel edge in metres (0.01)
%     'size'         [x y z] metres: a box for the volume, in front of the
%                    first fused frame's colour camera (centred on its axis
%                    in x and y, from z = 0 to z = size(3)).  By default the
%                    volume has no box: blocks are made wherever the sensor
%                    sees a surface, up to the budget
%     'origin'       with 'size': the box's corner of least x, y, z instead
%     'budget'       megabytes the volume's blocks may take (by default a
%                    quarter of what the host can give this process, the
%                    smaller of its physical memory and its free address
%                    space); more than the host can give is refused
%     'poses'        K x 8 rows in the trajectory's form, taken in order, one
%                    a pair fed, fused or not, instead of tracking (a data
%                    set's ground truth); quaternions within 1e-3 of unit
%                    length are normalised, others refused
%     'calibration'  the camera model, as korvanel_calibration gives it
%                    (its default)
%
%   The volume stores only the voxels near surfaces (blocks of 8^3 voxels
%   of 15 bytes), so a 4 x 4 x 3 m room at 1 cm or a 1 m object at 2 mm
%   fits in a few hundred MB.  The budget leaves the rest of what the host
%   can give (under 2 GB in 32-bit MATLAB) for the mesh; a box whose
%   surfaces could need more than the budget is refused with Korvanel:fuse.
%
%   Frame by frame, from a capture loop of your own:
%
%     f = korvanel_fuse('start', name, value, ...);
%     f = korvanel_fuse(f, depth, colour);       % each frame pair
%     model = korvanel_fuse(f, 'finish');
%
%   gives the same model, bit for bit, as the one call on the same frames;
%   the volume stays in the compiled core between calls (never copied
%   through the host), and 'finish' frees it.  Without 'finish' it is kept
%   until korvanel_fuse_core is cleared (clear all, clear mex); a handle
%   finished, cleared or not from 'start' is refused with Korvanel:fuse.
%   The one call frees its volume however it ends (an error, Ctrl-C).
%
%   Errors have the identifier Korvanel:fuse.
%
%   Example: scan the synthetic room, a recording with its ground truth.
%     folder = tempname();
%     korvanel_synthetic_room(folder, 2);
%     korvanel_replay(folder, 'pace', 'fast');
%     model = korvanel_fuse(60, 'voxel', 0.02);
%     korvanel_replay([]);
%     korvanel_write_ply(fullfile(folder, 'room.ply'), model);
%     fprintf('%d vertices, %d faces, %d frames lost\n', size(model.vertices, 1), size(model.faces, 1), numel(model.lost));
%
%   See also korvanel_replay, korvanel_synthetic_room, korvanel_write_ply.
  if nargin >= 1 && isstruct(first)
    out = feed(first, varargin{:});
    return;
  end
  if nargin >= 1 && ischar(first) && strcmp(first, 'start')
    out = start(varargin);
    return;
  end
  if nargin < 1 || ~isnumeric(first) || ~isscalar(first) || ~isreal(first) || first < 1 || first ~= fix(first) || ~isfinite(first)
    error('Korvanel:fuse', 'korvanel_fuse takes (frames, ...), (''start'', ...), (f, depth, colour) or (f, ''finish'').');
  end
  f = start(varargin);
  % Freed however the call ends: an error, or Ctrl-C (which no catch sees).
  cleanup = onCleanup(@() free_fusion(f.id));
  [d, c] = korvanel(1); %#ok<ASGLU>
  empty = 0;
  while f.served < first
    [d, c] = korvanel(2);
    if ~any(d(:)) && ~any(c(:))
      info = korvanel_replay_state();
      empty = empty + 1;
      % A replay that ended, or a sensor that gave nothing for 3 s.
      if (~isempty(info) && info.ended) || empty >= 90
        break;
      end
      continue;
    end
    empty = 0;
    f = feed(f, d, c);
  end
  out = feed(f, 'finish');
  clear cleanup;
end

% Frees a fusion still open; one finished already is refused, silently.
function free_fusion(id)
  try
    korvanel_fuse_core(id, []);
  catch %#ok<CTCH>
  end
end

function f = start(options)
  [voxel, size3, origin, budget, poses, calibration] = fuse_options(options);
  values = korvanel_calibration_values(calibration, 'Korvanel:fuse');
  if exist('korvanel_fuse_core', 'file') ~= 3
    error('Korvanel:fuse', 'korvanel_fuse needs korvanel_fuse_core, the compiled companion built with the module.');
  end
  try
    % No size: no box, the volume reaches wherever surfaces are seen; no
    % budget: what the host can give.
    box = [size3, origin];
    if isempty(box)
      box = zeros(1, 6);
    end
    if isempty(budget)
      budget = 0;
    end
    id = korvanel_fuse_core([voxel, box, values, budget]);
  catch failure
    error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
  end
  f = struct('id', id, 'served', 0, 'trajectory', zeros(0, 8), 'lost', zeros(1, 0), 'relocalised', zeros(1, 0), ...
             'poses', poses, 'full', false, 'outside', 0);
end

% Whether f has the form korvanel_fuse('start', ...) gives; what it names
% the compiled core checks.
function ok = is_fusion(f)
  fields = {'id', 'served', 'trajectory', 'lost', 'relocalised', 'poses', 'full', 'outside'};
  ok = isstruct(f) && isscalar(f) && all(isfield(f, fields)) && isnumeric(f.id) && isreal(f.id) && ...
       numel(f.id) == 2 && isnumeric(f.served) && isscalar(f.served) && isnumeric(f.trajectory) && ...
       size(f.trajectory, 2) == 8 && isnumeric(f.lost) && isnumeric(f.poses) && ...
       (isempty(f.poses) || size(f.poses, 2) == 8) && islogical(f.full) && isscalar(f.full) && ...
       isnumeric(f.relocalised) && isnumeric(f.outside) && isscalar(f.outside);
end

% One frame pair into the fusion, or 'finish'.
function out = feed(f, depth, colour)
  if ~is_fusion(f)
    error('Korvanel:fuse', 'f must be what korvanel_fuse(''start'', ...) returned.');
  end
  if nargin == 2 && ischar(depth) && strcmp(depth, 'finish')
    try
      [vertices, faces, colours, seconds, volume] = korvanel_fuse_core(double(f.id));
    catch failure
      error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
    end
    out = struct('vertices', vertices, 'faces', faces, 'colours', colours, 'trajectory', f.trajectory, ...
                 'lost', f.lost, 'relocalised', f.relocalised, 'full', volume(1) ~= 0, 'outside', volume(2), ...
                 'seconds', struct('tracking', seconds(1), 'fusing', seconds(2)));
    return;
  end
  if nargin ~= 3
    error('Korvanel:fuse', 'korvanel_fuse takes (f, depth, colour) or (f, ''finish'').');
  end
  g = korvanel_geometry();
  korvanel_check_frame(depth, 'depth', [g.rows g.columns], 'Korvanel:fuse', false);
  korvanel_check_frame(colour, 'colour', [g.rows g.columns g.planes], 'Korvanel:fuse', false);
  given = {};
  row = f.served + 1;
  if ~isempty(f.poses)
    if row > size(f.poses, 1)
      error('Korvanel:fuse', 'the poses given are used up: %d rows for more frame pairs.', size(f.poses, 1));
    end
    given = {f.poses(row, 2:8)};
  end
  try
    [pose, lost, volume] = korvanel_fuse_core(double(f.id), depth, colour, given{:});
  catch failure
    error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
  end
  f.served = row;
  if lost
    f.lost(end + 1) = row;
  else
    % Fusing again after a pair lost, once the model had started.
    if ~isempty(f.lost) && f.lost(end) == row - 1 && ~isempty(f.trajectory)
      f.relocalised(end + 1) = row;
    end
    stamp = frame_time();
    if ~isempty(given)
      stamp = f.poses(row, 1);
    end
    f.trajectory(end + 1, :) = [stamp, pose];
  end
  if volume(2) > 0 && f.outside == 0
    warning('Korvanel:fuseOutside', ['korvanel_fuse: readings fell outside the volume''s box and are not ' ...
            'fused (a larger size, another origin, or no size at all, hold them).']);
  end
  f.outside = volume(2);
  if volume(1) && ~f.full
    warning('Korvanel:fuseFull', ['korvanel_fuse: the volume''s memory is spent; surfaces seen beyond the ' ...
            'blocks made are not fused (larger voxels, or a smaller volume, hold more).']);
    f.full = true;
  end
  out = f;
end

% The recording's time of the pair last served when replaying, else the
% host's clock (seconds since 1970).
function stamp = frame_time()
  info = korvanel_replay_state();
  if ~isempty(info) && info.served > 0
    stamp = info.timestamp;
  else
    stamp = korvanel_seconds_now();
  end
end

function info = korvanel_replay_state()
  info = [];
  if exist('korvanel_replay_core', 'file') == 3
    info = korvanel_replay();
  end
end

function [voxel, size3, origin, budget, poses, calibration] = fuse_options(options)
  voxel = 0.01;
  size3 = [];
  origin = [];
  budget = [];
  poses = zeros(0, 8);
  calibration = [];
  names = 'voxel, size, origin, budget, poses and calibration';
  if mod(numel(options), 2) ~= 0
    error('Korvanel:fuse', 'options come in pairs: a name (%s) and a value.', names);
  end
  for k = 1:2:numel(options)
    name = options{k};
    value = options{k + 1};
    if ~ischar(name)
      error('Korvanel:fuse', 'option names are %s.', names);
    end
    switch lower(name)
      case 'voxel'
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~(value > 0) || ~isfinite(value)
          error('Korvanel:fuse', 'voxel must be a positive number of metres.');
        end
        voxel = double(value);
      case 'size'
        if ~isnumeric(value) || numel(value) ~= 3 || ~isreal(value) || ~all(value(:) > 0) || ~all(isfinite(value(:)))
          error('Korvanel:fuse', 'size must be three positive numbers of metres.');
        end
        size3 = double(reshape(value, 1, 3));
      case 'origin'
        if ~isnumeric(value) || numel(value) ~= 3 || ~isreal(value) || ~all(isfinite(value(:)))
          error('Korvanel:fuse', 'origin must be three finite numbers of metres.');
        end
        origin = double(reshape(value, 1, 3));
      case 'budget'
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~(value > 0) || ~isfinite(value)
          error('Korvanel:fuse', 'budget must be a positive number of megabytes.');
        end
        budget = double(value);
      case 'poses'
        poses = checked_poses(value);
      case 'calibration'
        calibration = value;
      otherwise
        error('Korvanel:fuse', 'unknown option %s: the options are %s.', name, names);
    end
  end
  if ~isempty(origin) && isempty(size3)
    error('Korvanel:fuse', 'origin places the box that size gives: give size with it.');
  end
  if ~isempty(size3) && isempty(origin)
    origin = [-size3(1) / 2, -size3(2) / 2, 0];
  end
  if isempty(calibration)
    calibration = korvanel_calibration();
  end
end

% Poses as the trajectory gives them, their quaternions normalised.
function poses = checked_poses(value)
  if ~isnumeric(value) || ~isreal(value) || ndims(value) ~= 2 || size(value, 2) ~= 8 || isempty(value) || ...
     ~all(isfinite(value(:)))
    error('Korvanel:fuse', 'poses must be a K x 8 real matrix: timestamp tx ty tz qx qy qz qw a row.');
  end
  poses = double(value);
  lengths = sqrt(sum(poses(:, 5:8) .^ 2, 2));
  if any(abs(lengths - 1) > 1e-3)
    error('Korvanel:fuse', 'poses must hold rotations: quaternion %d is %.6g long, not 1 (within 1e-3).', ...
          find(abs(lengths - 1) > 1e-3, 1), lengths(find(abs(lengths - 1) > 1e-3, 1)));
  end
  poses(:, 5:8) = bsxfun(@rdivide, poses(:, 5:8), lengths);
end

%!test
%! fail('korvanel_fuse(0)', 'korvanel_fuse takes');
%!test
%! fail('korvanel_fuse(''start'', ''voxel'', -1)', 'voxel must be');
