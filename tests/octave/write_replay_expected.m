function failures = write_replay_expected(top)
% WRITE_REPLAY_EXPECTED  For the Windows playback test: the 'associated'
% fixture as TOP/Jürgen-replay and, in TOP/expected.bin, what the module
% must give for its three pairs (depth and colour outputs as doubles, in
% the module's order) and the camera values while it plays.
  data = fullfile(fileparts(mfilename('fullpath')), '..', 'data', 'tum-frame');
  depth = double(imread(fullfile(data, 'depth.png')));
  colour = double(imread(fullfile(data, 'colour.png')));
  if exist(top, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(top, 's');
  end
  mkdir(top);
  replay_fixture('associated', fullfile(top, ['J' char([195 188]) 'rgen-replay']));  % UTF-8, as Octave's text is
  fid = fopen(fullfile(top, 'expected.bin'), 'w');
  for k = 1:3
    millimetres = round(circshift(depth, [0 8 * (k - 1)]) / 5);
    millimetres(millimetres > 4095) = 0;
    rgb = circshift(colour, [0 8 * (k - 1)]);
    % The module's outputs run through the sensor's pixels row by row.
    fwrite(fid, millimetres.', 'double');
    fwrite(fid, permute(rgb, [3 2 1]), 'double');
  end
  camera = [520.5 521.5 320.25 240.75];
  fwrite(fid, [camera camera 1 0 0 0 1 0 0 0 1 0 0 0], 'double');
  fclose(fid);
  failures = 0;
end
