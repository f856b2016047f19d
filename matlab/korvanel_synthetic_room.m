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
%   Depth, in both: the distance along the depth camera's axis with noise
%   of standard deviation 1 mm times the distance squared (metres), rounded
%   to millimetres; no reading at a grazing angle (beyond 78 degrees), past
%   4095 mm, at an edge between surfaces, or where there is nothing.
%
%   Errors have the identifier Korvanel:room.
%
%   Example: the room's first three seconds and back to its start, then
%   the wall played back.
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
%
%   See also korvanel_replay, korvanel_fuse, korvanel_record.
  usage = ['korvanel_synthetic_room takes (folder, seconds) or (folder, seconds, calibration), ' ...
           'then ''scene'', ''room'' or ''wall''.'];
  if nargin < 2
    error('Korvanel:room', '%s', usage);
  end
  folder = korvanel_name_input(folder, 'folder', 'Korvanel:room');
  times = path_times(seconds);
  [calibration, scene] = scene_options(varargin, usage);
  values = korvanel_calibration_values(calibration, 'Korvanel:room');
  if exist('korvanel_room_core', 'file') ~= 3 || exist('korvanel_record_core', 'file') ~= 3
    error('Korvanel:room', 'korvanel_synthetic_room needs korvanel_room_core and korvanel_record_core, built with the module.');
  end
  folder = korvanel_prepare_recording(folder, calibration, 'Korvanel:room');
  bytes = double(unicode2native(folder, 'UTF-8'));
  start = 1300000000;  % the recording's own clock: seconds, as a TUM sequence's
  truth = zeros(numel(times), 8);
  for k = 1:numel(times)
    [d, c, pose] = korvanel_room_core(times(k), k - 1, values, scene);
    % The stamps as the file names print them (six decimals).
    stamp = round((start + (k - 1) / 30) * 1e6) / 1e6;
    korvanel_record_core(bytes, stamp, d, c, values);
    truth(k, :) = [stamp, pose];
  end
  titles = {'', ' (the wall)'};
  text = sprintf('%.6f %.9f %.9f %.9f %.9f %.9f %.9f %.9f\n', truth.');
  korvanel_write_file(fullfile(folder, 'groundtruth.txt'), ...
                      {sprintf('# ground truth of korvanel_synthetic_room%s\n# timestamp tx ty tz qx qy qz qw\n', ...
                               titles{scene}), text}, ...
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

% The optional calibration, then 'scene' and its name (1 the room, 2 the
% wall, as the core numbers them).
function [calibration, scene] = scene_options(options, usage)
  calibration = [];
  scene = 1;
  if ~isempty(options) && ~ischar(options{1})
    calibration = options{1};
    options = options(2:end);
  end
  if isempty(calibration)
    calibration = korvanel_calibration();
  end
  if isempty(options)
    return;
  end
  names = {'room', 'wall'};
  if numel(options) ~= 2 || ~ischar(options{1}) || ~strcmpi(options{1}, 'scene')
    error('Korvanel:room', '%s', usage);
  end
  if ~ischar(options{2}) || ~any(strcmpi(options{2}, names))
    error('Korvanel:room', 'the scene must be ''room'' or ''wall''.');
  end
  scene = find(strcmpi(options{2}, names));
end

%!test
%! fail('korvanel_synthetic_room(tempname(), 13)', 'at most 12');
%!test
%! fail('korvanel_synthetic_room(tempname(), [0 1 13])', 'from 0 to 12');
%!test
%! fail('korvanel_synthetic_room(tempname(), 1, ''scene'', ''garden'')', 'room'' or ''wall');
