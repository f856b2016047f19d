function folder = replay_fixture(kind, folder)
% REPLAY_FIXTURE  A small folder in the TUM RGB-D layout, made fresh (under
% tempdir, or as FOLDER) from the real frame pair in tests/data/tum-frame,
% for the playback tests and the bad-call table:
%   'public'     three pairs without associations.txt: colour at 0, 0.1 and
%                0.5 s (gaps of three and twelve periods), each depth image
%                4 to 15 ms off its colour image, one more depth image with
%                no colour within 20 ms, readings reaching past 4095 mm
%   'associated' the same pairs listed in associations.txt, depth first
%                (as tools that associate depth with colour write them),
%                after a UTF-8 byte-order mark (as Windows editors write
%                one), and a camera_intrinsic.json
%   and folders each broken in one way: 'missing-image', 'wrong-size',
%   'depth-8-bit', 'colour-grey', 'out-of-order', 'bad-line', 'no-index',
%   'no-pairs', 'own-without-calibration', 'bad-intrinsics', 'outside-path',
%   'hex-stamp' (0x10 for a timestamp), 'far-stamp' (one with a digit too
%   many), 'link-outside' (rgb/ a link to a folder outside), 'fifo-image'
%   (a FIFO for an image, which would hold any read), 'long-index' (an
%   associations.txt of 72 MB), 'colour-palette' (a palette image for a
%   colour image), 'nul-path' (a NUL byte inside an index path),
%   'key-twice' (camera_intrinsic.json naming width twice).
  here = fileparts(mfilename('fullpath'));
  data = fullfile(here, '..', 'data', 'tum-frame');
  colour = imread(fullfile(data, 'colour.png'));
  depth = imread(fullfile(data, 'depth.png'));
  if nargin < 2
    folder = tempname();
  end
  mkdir(folder);
  mkdir(fullfile(folder, 'rgb'));
  mkdir(fullfile(folder, 'depth'));
  stamps = [0 0.1 0.5] + 1305031102;
  depth_stamps = [stamps + [0.004 -0.015 0.009], stamps(3) + 0.2];
  % Each pair a little different, so that a pair served twice or out of
  % order shows.
  for k = 1:3
    imwrite(circshift(colour, [0 8 * (k - 1)]), fullfile(folder, 'rgb', sprintf('%.6f.png', stamps(k))));
  end
  for k = 1:4
    imwrite(circshift(depth, [0 8 * (k - 1)]), fullfile(folder, 'depth', sprintf('%.6f.png', depth_stamps(k))));
  end
  rgb_lines = sprintf('%.6f rgb/%.6f.png\n', [stamps; stamps]);
  depth_lines = sprintf('%.6f depth/%.6f.png\n', [depth_stamps; depth_stamps]);
  write_text(folder, 'rgb.txt', ['# colour images\n# timestamp filename\n' strrep(rgb_lines, sprintf('\n'), '\n')]);
  write_text(folder, 'depth.txt', ['# depth maps\n# timestamp filename\n' strrep(depth_lines, sprintf('\n'), '\n')]);
  pairs = [depth_stamps(1:3); depth_stamps(1:3); stamps; stamps];
  associated = sprintf('%.6f depth/%.6f.png %.6f rgb/%.6f.png\n', pairs);
  switch kind
    case 'public'
    case 'associated'
      write_bytes(folder, 'associations.txt', [239 187 191 double(associated)]);
      write_text(folder, 'camera_intrinsic.json', ...
                 '{"width": 640, "height": 480, "intrinsic_matrix": [520.5, 0, 0, 0, 521.5, 0, 320.25, 240.75, 1]}\n');
    case 'missing-image'
      delete(fullfile(folder, 'rgb', sprintf('%.6f.png', stamps(2))));
    case 'wrong-size'
      imwrite(colour(1:240, :, :), fullfile(folder, 'rgb', sprintf('%.6f.png', stamps(3))));
    case 'depth-8-bit'
      imwrite(uint8(depth / 256), fullfile(folder, 'depth', sprintf('%.6f.png', depth_stamps(2))));
    case 'colour-grey'
      imwrite(colour(:, :, 1), fullfile(folder, 'rgb', sprintf('%.6f.png', stamps(1))));
    case 'out-of-order'
      lines = strsplit(strtrim(rgb_lines), sprintf('\n'));
      write_text(folder, 'rgb.txt', sprintf('%s\\n', lines{[1 3 2]}));
    case 'bad-line'
      write_text(folder, 'rgb.txt', ['# colour images\n' strrep(rgb_lines, sprintf('\n'), '\n') 'not-a-time rgb/x.png\n']);
    case 'no-index'
      delete(fullfile(folder, 'rgb.txt'));
    case 'no-pairs'
      write_text(folder, 'rgb.txt', '# colour images, none\n');
    case 'own-without-calibration'
      mkdir(fullfile(folder, 'sensor-depth'));
    case 'bad-intrinsics'
      write_text(folder, 'camera_intrinsic.json', '{"width": 320, "height": 240, "intrinsic_matrix": [1, 0, 0, 0, 1, 0, 0, 0, 1]}\n');
    case 'outside-path'
      write_text(folder, 'associations.txt', sprintf('%.6f ../rgb/%.6f.png %.6f depth/%.6f.png\\n', ...
                                                     stamps(1), stamps(1), depth_stamps(1), depth_stamps(1)));
    case {'hex-stamp', 'far-stamp'}
      stamp = '0x10';
      if strcmp(kind, 'far-stamp')
        stamp = sprintf('%.6f', stamps(3) * 10);
      end
      write_text(folder, 'rgb.txt', [strrep(rgb_lines, sprintf('\n'), '\n') stamp sprintf(' rgb/%.6f.png', stamps(1)) '\n']);
    case 'link-outside'
      outside = tempname();
      movefile(fullfile(folder, 'rgb'), outside);
      symlink(outside, fullfile(folder, 'rgb'));
    case 'fifo-image'
      delete(fullfile(folder, 'rgb', sprintf('%.6f.png', stamps(2))));
      mkfifo(fullfile(folder, 'rgb', sprintf('%.6f.png', stamps(2))), 666);  % read as octal
    case 'long-index'
      % The pairs, then blank lines: a well-formed index but for its length.
      write_bytes(folder, 'associations.txt', [double(associated) repmat(10, 1, 72 * 2^20)]);
    case 'colour-palette'
      imwrite(colour(:, :, 1), jet(256), fullfile(folder, 'rgb', sprintf('%.6f.png', stamps(2))));
    case 'nul-path'
      write_bytes(folder, 'associations.txt', strrep(associated, 'rgb/', ['rgb/' char(0)]));
    case 'key-twice'
      write_text(folder, 'camera_intrinsic.json', ...
                 '{"width": 640, "height": 480, "width": 640, "intrinsic_matrix": [520.5, 0, 0, 0, 521.5, 0, 320.25, 240.75, 1]}\n');
    otherwise
      error('replay_fixture: no fixture %s', kind);
  end
end

function write_text(folder, name, text)
  fid = fopen(fullfile(folder, name), 'w');
  fprintf(fid, text);
  fclose(fid);
end

function write_bytes(folder, name, bytes)
  fid = fopen(fullfile(folder, name), 'w');
  fwrite(fid, bytes, 'uint8');
  fclose(fid);
end
