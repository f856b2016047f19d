function failures = test_ply()
% TEST_PLY  A captured point cloud written by korvanel_write_ply and read
% back by Open3D gives the same points and colours; a write that fails
% (the file size limit hit) raises Korvanel:plyFile and leaves no file
% under the name asked for, nor a partial one beside it.
  here = fileparts(mfilename('fullpath'));
  python = getenv('KORVANEL_TEST_PYTHON');
  checks = {};
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2); %#ok<ASGLU>
  [d, c] = korvanel(2);
  [xyz, rgb] = korvanel_pointcloud(d, c);
  folder = tempname();
  mkdir(folder);
  file = fullfile(folder, 'room.ply');
  korvanel_write_ply(file, xyz, rgb);
  [status, output] = system(sprintf('%s %s %s %s', python, fullfile(here, 'read_ply.py'), file, fullfile(folder, 'read')));
  checks(end + 1, :) = {sprintf('Open3D reads the file (%s)', strtrim(output)), status == 0};
  if status == 0
    read_xyz = reshape(read_raw(fullfile(folder, 'read.xyz'), 'double'), 3, []).';
    read_rgb = reshape(read_raw(fullfile(folder, 'read.rgb'), 'uint8=>uint8'), 3, []).';
    checks(end + 1, :) = {sprintf('same count (%d points written, %d read)', size(xyz, 1), size(read_xyz, 1)), ...
                          isequal(size(read_xyz), size(xyz)) && isequal(size(read_rgb), size(rgb))};
    checks(end + 1, :) = {'same coordinates (as floats)', isequal(read_xyz, double(single(xyz)))};
    checks(end + 1, :) = {'same colours', isequal(read_rgb, rgb)};
  end

  % Without colour: x, y, z only.
  korvanel_write_ply(file, xyz(1:10, :));
  text = fileread(file);
  checks(end + 1, :) = {'without rgb the header lists only x, y, z', ...
                        isempty(strfind(text, 'red')) && ~isempty(strfind(text, 'element vertex 10'))};

  % A write cut short by the file size limit (64 KiB; the signal ignored, so
  % the write itself fails), over an earlier file of the same name.
  korvanel_write_ply(file, xyz(1:10, :), rgb(1:10, :));
  before = fileread(file);
  script = fullfile(folder, 'write_big.m');
  fid = fopen(script, 'w');
  fprintf(fid, ['addpath(''%s''); [d, c] = korvanel(1); [d, c] = korvanel(2); [d, c] = korvanel(2);\n' ...
                '[xyz, rgb] = korvanel_pointcloud(d, c);\n' ...
                'try, korvanel_write_ply(''%s'', xyz, rgb); disp(''no error''); ' ...
                'catch e, disp(e.identifier); disp(e.message); end\n'], ...
          fileparts(which('korvanel')), file);
  fclose(fid);
  [status, output] = system(sprintf('bash -c "trap '''' XFSZ; ulimit -f 64; %s --norc --quiet --no-window-system %s" 2>&1', ...
                                    fullfile(OCTAVE_HOME, 'bin', 'octave-cli'), script));
  checks(end + 1, :) = {sprintf('a failed write raises Korvanel:plyFile naming the file (%s)', strtrim(output)), ...
                        ~isempty(strfind(output, 'Korvanel:plyFile')) && ~isempty(strfind(output, file))};
  left = dir(folder);
  checks(end + 1, :) = {'the earlier file stays as it was', isequal(fileread(file), before)};
  checks(end + 1, :) = {sprintf('no partial file left (%s)', strjoin({left.name}, ' ')), ...
                        isempty(regexp(strjoin({left.name}, ' '), '\.part', 'once'))};
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
  failures = report_checks(checks);
end

function values = read_raw(path, precision)
  fid = fopen(path, 'r');
  values = fread(fid, Inf, precision);
  fclose(fid);
end
