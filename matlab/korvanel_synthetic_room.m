function korvanel_synthetic_room(folder, seconds, calibration)
%KORVANEL_SYNTHETIC_ROOM Writes a recording of a synthetic room with its ground truth.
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
%   The room: 4 m wide, 2.5 m high, 4.6 m deep, two boxes and a ball on the
%   floor, every surface chequered; the camera sways, bobs and walks in and
%   out, turning and nodding.  Depth: the distance along the depth camera's
%   axis with noise of standard deviation 1 mm times the distance squared
%   (metres), rounded to millimetres; no reading at a grazing angle (beyond
%   78 degrees), past 4095 mm, or at an edge between surfaces.
%
%   Example:
%     folder = tempname();
%     korvanel_synthetic_room(folder, 1);
%     fid = fopen(fullfile(folder, 'groundtruth.txt'));
%     columns = textscan(fid, '%f %f %f %f %f %f %f %f', 'CommentStyle', '#');
%     fclose(fid);
%     truth = [columns{:}];
%     fprintf('%d poses, the last at [%g %g %g] m\n', size(truth, 1), truth(end, 2:4));
%
%   See also korvanel_replay, korvanel_fuse, korvanel_record.
  if nargin < 2
    error('Korvanel:room', 'korvanel_synthetic_room takes (folder, seconds) or (folder, seconds, calibration).');
  end
  folder = korvanel_name_input(folder, 'folder', 'Korvanel:room');
  if ~isnumeric(seconds) || ~isscalar(seconds) || ~isreal(seconds) || ~(seconds > 0) || seconds > 12
    error('Korvanel:room', 'seconds must be a number above 0 and at most 12 (the whole path).');
  end
  if nargin < 3
    calibration = korvanel_calibration();
  end
  values = korvanel_calibration_values(calibration, 'Korvanel:room');
  if exist('korvanel_room_core', 'file') ~= 3 || exist('korvanel_record_core', 'file') ~= 3
    error('Korvanel:room', 'korvanel_synthetic_room needs korvanel_room_core and korvanel_record_core, built with the module.');
  end
  folder = korvanel_prepare_recording(folder, calibration, 'Korvanel:room');
  bytes = double(unicode2native(folder, 'UTF-8'));
  pairs = max(1, floor(seconds * 30));
  start = 1300000000;  % the recording's own clock: seconds, as a TUM sequence's
  truth = zeros(pairs, 8);
  for k = 1:pairs
    t = (k - 1) / 30;
    [d, c, pose] = korvanel_room_core(t, k - 1, values);
    % The stamps as the file names print them (six decimals).
    stamp = round((start + t) * 1e6) / 1e6;
    korvanel_record_core(bytes, stamp, d, c, values);
    truth(k, :) = [stamp, pose];
  end
  text = sprintf('%.6f %.9f %.9f %.9f %.9f %.9f %.9f %.9f\n', truth.');
  korvanel_write_file(fullfile(folder, 'groundtruth.txt'), ...
                      {sprintf('# ground truth of korvanel_synthetic_room\n# timestamp tx ty tz qx qy qz qw\n'), text}, ...
                      'Korvanel:room');
end
