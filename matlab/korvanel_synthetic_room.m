function korvanel_synthetic_room(folder, seconds, varargin)
%KORVANEL_SYNTHETIC_ROOM Writes a recording of a synthetic scene with its ground truth.
%
%   korvanel_synthetic_room(folder, seconds) writes SECONDS (at most 12, the
%   whole closed path) of a sensor moving through a synthetic room, at 30
%   pairs a second, into FOLDER (new or empty) as korvanel_record writes a
%   recording (the TUM RGB-D layout, with sensor-depth/ and
%   calibration.json, so korvanel_replay plays it back bit for bit), and
%   beside it groundtruth.txt: the colour camera's true pose at each pair,
%   timestamp tx ty tz qx qy qz qw as TUM's evaluation tools read it, in the
%   first frame's colour-camera coordinates.  korvanel_synthetic_room(folder,
%   seconds, calibration) renders with that camera model instead of the
%   nominal one.
%
%   SECONDS may instead be a vector of times along the path (two or more,
%   each from 0 to 12): a pair at each, in that order, stamped 1/30 s apart
%   all the same, so that a recording can return to where it has been:
%   [0:89, 0:29] / 30 is three seconds of the path and then its first
%   second again.  Each pair's noise is its own, a return included.
%
%   korvanel_synthetic_room(..., 'scene', name) chooses the scene:
%     'room'  (the default) 4 m wide, 2.5 m high, 4.6 m deep, two boxes and a
%             ball on the floor, every surface chequered; the camera, 1.3 m
%             above the floor and looking 20 degrees down, sways, bobs and
%             walks in and out, turning and nodding, along a 12 s closed
%             path.
%     'wall'  a flat wall 1.5 m in front of the first camera, facing it,
%             6 m wide and 4 m high, coloured with a soft texture of blurred
%             blobs (5 to 30 cm across; no edge or line anywhere); the
%             camera slides right along it without turning, 5 mm a pair.
%             Its geometry alone leaves the slide free: the colour must
%             tell it.
%   korvanel_synthetic_room(..., 'path', name) chooses how the camera moves:
%     'steady'    (the default) the scene's own path above, each pair taken
%                 at one instant (no blur, every row at once).
%     'handheld'  the room only: a camera held in the hand, turned about
%                 all three axes at once as fast as the TUM benchmark's
%                 fr1/rpy sequence: yaw, pitch and roll swing at 0.8, 1.1
%                 and 0.95 Hz, 20, 12 and 12 degrees either way, while it
%                 sways by 3 to 5 cm, all swelling in over the first half
%                 second from where it starts (the steady path's first
%                 pose).  2 to 5 degrees a pair (3.4 the median), up to
%                 150 degrees a second.  Taken as a real sensor at 30 Hz
%                 takes it: a rolling shutter (each image row at its own
%                 time, 30 ms from the first row to the last, in depth and
%                 colour) and motion blur (each colour row the mean over an
%                 8 ms exposure along the motion; depth without blur).
%                 groundtruth.txt gives the pose at each pair's middle
%                 (between rows 240 and 241) at mid-exposure: the row
%                 v (1 to 480) of a pair stamped t was seen at
%                 t + ((v - 1) / 479 - 0.5) * 0.030 s.
%   calibration.json's rowsRead says so (0.030 s for the hand-held path, 0
%   for the steady ones), and korvanel_fuse takes it on playback.
%   Depth, in all: the distance along the depth camera's axis with noise
%   of standard deviation 1 mm times the distance squared (metres), rounded
%   to millimetres; no reading at a grazing angle (beyond 78 degrees), past
%   4095 mm, at an edge between surfaces, or where there is nothing.
%
%   Errors have the identifier Korvanel:room.
%
%   Example: the room's first three seconds and back to its start, the
%   wall played back, and two seconds of the hand-held path.
%     room = tempname();
%     korvanel_synthetic_room(room, [0:89, 0:29] / 30);
%     fid = fopen(fullfile(room, 'groundtruth.txt'));
%     columns = textscan(fid, '%f %f %f %f %f %f %f %f', 'CommentStyle', '#');
%     fclose(fid);
%     truth = [columns{:}];
%     fprintf('%d poses; pair 91 is back at [%g %g %g] m\n', size(truth, 1), truth(91, 2:4));
%     wall = tempname();
%     korvanel_synthetic_room(wall, 1, 'scene', 'wall');
%     korvanel_replay(wall, 'pace', 'fast');
%     [d, c] = korvanel(1);
%     [d, c] = korvanel(2);
%     korvanel_replay([]);
%     fprintf('the wall is %g mm away\n', median(d(d > 0)));
%     handheld = tempname();
%     korvanel_synthetic_room(handheld, 2, 'path', 'handheld');
%     fid = fopen(fullfile(handheld, 'groundtruth.txt'));
%     columns = textscan(fid, '%f %f %f %f %f %f %f %f', 'CommentStyle', '#');
%     fclose(fid);
%     moving = [columns{:}];
%     still = [moving(:, 1), repmat([0 0 0 0 0 0 1], size(moving, 1), 1)];
%     e = korvanel_trajectory_error(still, moving);
%     fprintf('held in the hand, the camera turns %.0f degrees in a second\n', e.rpe.rotation);
%
%   See also korvanel_replay, korvanel_fuse, korvanel_record, korvanel_trajectory_error.
  usage = ['korvanel_synthetic_room takes (folder, seconds) or (folder, seconds, calibration), ' ...
           'then ''scene'', ''room'' or ''wall'', and ''path'', ''steady'' or ''handheld''.'];
  if nargin < 2
    error('Korvanel:room', '%s', usage);
  end
  folder = korvanel_name_input(folder, 'folder', 'Korvanel:room');
  times = path_times(seconds);
  [calibration, scene, path] = scene_options(varargin, usage);
  values = korvanel_calibration_values(calibration, 'Korvanel:room');
  if exist('korvanel_room_core', 'file') ~= 3 || exist('korvanel_record_core', 'file') ~= 3
    error('Korvanel:room', 'korvanel_synthetic_room needs korvanel_room_core and korvanel_record_core, built with the module.');
  end
  % The first pair first: the path says how its rows are read, which the
  % calibration records.
  [d, c, pose, rows_read] = korvanel_room_core(times(1), 0, values, scene, path);
  folder = korvanel_prepare_recording(folder, calibration, rows_read, 'Korvanel:room');
  bytes = double(unicode2native(folder, 'UTF-8'));
  start = 1300000000;  % the recording's own clock: seconds, as a TUM sequence's
  truth = zeros(numel(times), 8);
  for k = 1:numel(times)
    if k > 1
      [d, c, pose] = korvanel_room_core(times(k), k - 1, values, scene, path);
    end
    % The stamps as the file names print them (six decimals).
    stamp = round((start + (k - 1) / 30) * 1e6) / 1e6;
    korvanel_record_core(bytes, stamp, d, c, values);
    truth(k, :) = [stamp, pose];
  end
  titles = {'', ' (the wall)', ' (the hand-held path: each pose at the middle row''s mid-exposure)'};
  text = sprintf('%.6f %.9f %.9f %.9f %.9f %.9f %.9f %.9f\n', truth.');
  korvanel_write_file(fullfile(folder, 'groundtruth.txt'), ...
                      {sprintf('# ground truth of korvanel_synthetic_room%s\n# timestamp tx ty tz qx qy qz qw\n', ...
                               titles{max(scene, 3 * (path == 2))}), text}, ...
                      'Korvanel:room');
end

% The pairs' times along the path: 30 a second for a length, or those given.
function times = path_times(seconds)
  if ~isnumeric(seconds) || ~isreal(seconds) || isempty(seconds) || ~isvector(seconds)
    error('Korvanel:room', 'seconds must be a number above 0 and at most 12 (the whole path), or a vector of times from 0 to 12.');
  end
  seconds = double(seconds);
  if isscalar(seconds)
    if ~(seconds > 0) || seconds > 12
      error('Korvanel:room', 'seconds must be a number above 0 and at most 12 (the whole path).');
    end
    times = (0:max(1, floor(seconds * 30)) - 1) / 30;
  elseif ~all(seconds >= 0 & seconds <= 12)
    error('Korvanel:room', 'the times along the path must each be from 0 to 12 seconds.');
  else
    times = reshape(seconds, 1, []);
  end
end

% The optional calibration, then 'scene' and 'path' with their names (as
% the core numbers them: the room 1, the wall 2; the scene's own path 1,
% the hand-held 2).
function [calibration, scene, path] = scene_options(options, usage)
  calibration = [];
  scene = 1;
  path = 1;
  if ~isempty(options) && ~ischar(options{1})
    calibration = options{1};
    options = options(2:end);
  end
  if isempty(calibration)
    calibration = korvanel_calibration();
  end
  if mod(numel(options), 2) ~= 0
    error('Korvanel:room', '%s', usage);
  end
  names = struct('scene', {{'room', 'wall'}}, 'path', {{'steady', 'handheld'}});
  chosen = struct('scene', 1, 'path', 1);
  for k = 1:2:numel(options)
    option = options{k};
    if ~ischar(option) || ~any(strcmpi(option, {'scene', 'path'}))
      error('Korvanel:room', '%s', usage);
    end
    option = lower(option);
    allowed = names.(option);
    if ~ischar(options{k + 1}) || ~any(strcmpi(options{k + 1}, allowed))
      error('Korvanel:room', 'the %s must be ''%s'' or ''%s''.', option, allowed{1}, allowed{2});
    end
    chosen.(option) = find(strcmpi(options{k + 1}, allowed));
  end
  scene = chosen.scene;
  path = chosen.path;
  if scene == 2 && path == 2
    error('Korvanel:room', 'the hand-held path is the room''s: the wall has only its slide.');
  end
end

%!test
%! fail('korvanel_synthetic_room(tempname(), 13)', 'at most 12');
%!test
%! fail('korvanel_synthetic_room(tempname(), [0 1 13])', 'from 0 to 12');
%!test
%! fail('korvanel_synthetic_room(tempname(), 1, ''scene'', ''garden'')', 'room'' or ''wall');
%!test
%! fail('korvanel_synthetic_room(tempname(), 1, ''path'', ''handheld'', ''scene'', ''wall'')', 'the wall has only');
