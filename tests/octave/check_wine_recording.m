function failures = check_wine_recording(folder)
% CHECK_WINE_RECORDING  Reads back, with Octave's own PNG reader, the pairs
% the Windows record core wrote under Wine (tests/wine/wine_record.cpp):
% colour bytes by the uint8 rule, depth at 5 units a millimetre (rounded,
% 65535 at most), both upright.
  fid = fopen(fullfile(folder, 'inputs.bin'), 'r');
  colour = fread(fid, 640 * 480 * 3, 'double');
  depth = reshape(fread(fid, 640 * 480, 'double'), 480, 640);
  fclose(fid);
  expected_colour = permute(reshape(uint8(colour), 3, 640, 480), [3 2 1]);
  expected_depth = uint16(min(round(depth * 5), 65535));
  checks = {};
  for name = {'1000.500000', '1000.533333'}
    rgb = imread(fullfile(folder, 'rgb', [name{1} '.png']));
    d = imread(fullfile(folder, 'depth', [name{1} '.png']));
    checks(end + 1, :) = {sprintf('%s: colour as written, by the uint8 rule', name{1}), isequal(rgb, expected_colour)}; %#ok<AGROW>
    checks(end + 1, :) = {sprintf('%s: 16-bit depth at 5 units a mm', name{1}), ...
                          isa(d, 'uint16') && isequal(d, expected_depth)}; %#ok<AGROW>
  end
  failures = report_checks(checks);
end
