function failures = write_replay_expected(top)
% WRITE_REPLAY_EXPECTED  For the Windows playback test: the 'associated'
% fixture as TOP/Jürgen-replay and, in TOP/expected.bin, what the module
% must give for its three pairs (depth and colour outputs as doubles, in
% the module's order) and the camera values while it plays.  Its second
% colour image is in rgb/second/, and rgb/later/ holds a link of the same
% name to ../../../outside.png (TOP/outside.png, a good image): the test
% host puts rgb/later/ in the place of rgb/second/ after the choice, so
% that the image becomes a link out of the folder.  (Wine moves a link's
% target, not the link, so the host moves the folders.)  And TOP/colon-replay: the fixture with an index naming
% rgb/a:<t>.png, which a Windows host must refuse.
  data = fullfile(fileparts(mfilename('fullpath')), '..', 'data', 'tum-frame');
  depth = double(imread(fullfile(data, 'depth.png')));
  colour = double(imread(fullfile(data, 'colour.png')));
  if exist(top, 'dir')
    confirm_recursive_rmdir(false, 'local');
    rmdir(top, 's');
  end
  mkdir(top);
  folder = fullfile(top, ['J' char([195 188]) 'rgen-replay']);  % UTF-8, as Octave's text is
  replay_fixture('associated', folder);
  second = '1305031102.100000.png';
  copyfile(fullfile(folder, 'rgb', second), fullfile(top, 'outside.png'));
  mkdir(fullfile(folder, 'rgb', 'second'));
  movefile(fullfile(folder, 'rgb', second), fullfile(folder, 'rgb', 'second', second));
  rename_image(folder, ['rgb/' second], ['rgb/second/' second]);
  mkdir(fullfile(folder, 'rgb', 'later'));
  symlink(fullfile('..', '..', '..', 'outside.png'), fullfile(folder, 'rgb', 'later', second));
  colon = fullfile(top, 'colon-replay');
  replay_fixture('associated', colon);
  rename_image(colon, 'rgb/1305031102.000000.png', 'rgb/a:1305031102.000000.png');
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

% The image named FROM in FOLDER's associations.txt named TO instead.
function rename_image(folder, from, to)
  index = fileread(fullfile(folder, 'associations.txt'));
  fid = fopen(fullfile(folder, 'associations.txt'), 'w');
  fwrite(fid, strrep(index, from, to), 'uint8');
  fclose(fid);
end
