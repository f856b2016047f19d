function failures = check_wine_recording(folder)
% CHECK_WINE_RECORDING  Reads back, with Octave's own PNG reader, the pairs
% the Windows record core wrote under Wine into a folder with a non-ASCII
% name (tests/wine/wine_record.cpp): colour bytes by the uint8 rule, depth
% aligned to colour (as the helpers' own code aligns it) at 5 units a
% millimetre, and the module's own depth frame, all upright.
  fid = fopen(fullfile(folder, 'inputs.bin'), 'r');
  depth = reshape(fread(fid, 640 * 480, 'double'), 480, 640);
  colour = reshape(fread(fid, 640 * 480 * 3, 'double'), 480, 640, 3);
  model = fread(fid, 20, 'double');
  fclose(fid);
  calibration = korvanel_calibration();
  calibration.translation = model(18:20);
  [unused, depth_on_colour] = korvanel_align(depth, colour, calibration); %#ok<ASGLU>
  [sensor_depth, expected_colour] = korvanel_images(depth, colour);
  recording = fullfile(folder, native2unicode(uint8([74 195 188 114 103 101 110]), 'UTF-8'));
  recording = [recording '-recording'];
  checks = {};
  for name = {'1000.500000', '1000.533333'}
    rgb = imread(fullfile(recording, 'rgb', [name{1} '.png']));
    d = imread(fullfile(recording, 'depth', [name{1} '.png']));
    s = imread(fullfile(recording, 'sensor-depth', [name{1} '.png']));
    checks(end + 1, :) = {sprintf('%s: colour as written, by the uint8 rule', name{1}), isequal(rgb, expected_colour)}; %#ok<AGROW>
    checks(end + 1, :) = {sprintf('%s: 16-bit depth aligned to colour at 5 units a mm', name{1}), ...
                          isa(d, 'uint16') && isequal(d, uint16(round(depth_on_colour * 5)))}; %#ok<AGROW>
    checks(end + 1, :) = {sprintf('%s: the module''s own depth frame, exactly', name{1}), ...
                          isa(s, 'uint16') && isequal(double(s), sensor_depth)}; %#ok<AGROW>
  end
  failures = report_checks(checks);
end
