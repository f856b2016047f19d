function failures = test_ply()
% TEST_PLY  A captured point cloud written by korvanel_write_ply and read
% back by Open3D gives the same points and colours; any name the file
% system takes is written as it stands, with no shell behind it; every way
% a write can fail (a file size limit that cuts the last kilobytes, a full
% file system, an interrupt) raises Korvanel:plyFile or stops the session,
% and leaves nothing behind and an earlier file as it was.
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
  korvanel_write_ply(file, xyz(1:10, :));
  text = fileread(file);
  checks(end + 1, :) = {'without rgb the header lists only x, y, z', ...
                        isempty(strfind(text, 'red')) && ~isempty(strfind(text, 'element vertex 10'))};
  checks = [checks; mode_checks(xyz(1:5, :))];
  checks = [checks; name_checks(xyz(1:5, :))];
  checks = [checks; failure_checks(xyz, rgb)];
  remove_folder(folder);
  failures = report_checks(checks);
end

% A new file has the mode the umask allows (under a umask of 027 here: a
% colleague in the group may read it), a replaced one keeps its own.
function checks = mode_checks(xyz)
  folder = tempname();
  mkdir(folder);
  file = fullfile(folder, 'cloud.ply');
  before = umask(27);  % Octave reads the digits as octal: 027
  korvanel_write_ply(file, xyz);
  umask(before);
  info = stat(file);
  checks = {sprintf('a new file: 0666 under the umask 027 (mode %o)', bitand(info.mode, 511)), ...
            bitand(info.mode, 511) == 416};  % 0640
  system(sprintf('chmod 604 %s', file));  % the test's own name: no user text
  korvanel_write_ply(file, xyz(1:2, :));
  info = stat(file);
  checks(end + 1, :) = {sprintf('a replaced file keeps its mode (0604: %o)', bitand(info.mode, 511)), ...
                        bitand(info.mode, 511) == 388 && korvanel_size(file) == ply_size(2, false)};
  remove_folder(folder);
end

% Names the file system takes, each written as it stands in a folder of its
% own: nothing else may appear there (no command run, no temporary file).
function checks = name_checks(xyz)
  names = {'y$(touch PWNED).ply', 'a`touch PWNED`.ply', 'say "hi".ply', 'it''s.ply', 'cost$HOME.ply', ...
           '-f.ply', 'scan[1].ply', 'sc*n?.ply', 'back\slash.ply', 'two  spaces .ply', 'dé jà vu ☃.ply', ...
           [repmat('n', 1, 251) '.ply']};
  checks = {};
  before = rand('state');
  for k = 1:numel(names)
    folder = tempname();
    mkdir(folder);
    error_text = '';
    try
      korvanel_write_ply(fullfile(folder, names{k}), xyz);
    catch failure
      error_text = failure.message;
    end
    listed = dir(folder);
    listed = sort({listed(~[listed.isdir]).name});
    checks(end + 1, :) = {sprintf('name %d (%s): written as it stands, nothing else there %s', k, ...
                                  names{k}(1:min(end, 24)), error_text), ...
                          isempty(error_text) && isequal(listed, names(k)) && ...
                          korvanel_size(fullfile(folder, names{k})) == ply_size(size(xyz, 1), false)}; %#ok<AGROW>
    remove_folder(folder);
  end
  checks(end + 1, :) = {'writing leaves the user''s random stream as it was', isequal(rand('state'), before)};

  % A folder as the name; a symlink as the name, which is replaced by the
  % file while what it pointed to stays as it was.
  folder = tempname();
  mkdir(folder);
  mkdir(fullfile(folder, 'taken.ply'));
  try
    korvanel_write_ply(fullfile(folder, 'taken.ply'), xyz);
    raised = '';
  catch failure
    raised = failure.identifier;
  end
  listed = dir(fullfile(folder, 'taken.ply'));
  checks(end + 1, :) = {'a folder as the name raises Korvanel:plyFile and puts nothing in it', ...
                        strcmp(raised, 'Korvanel:plyFile') && numel(listed) == 2};
  elsewhere = fullfile(folder, 'elsewhere.txt');
  write_text(elsewhere, 'keep me');
  symlink(elsewhere, fullfile(folder, 'link.ply'));
  korvanel_write_ply(fullfile(folder, 'link.ply'), xyz);
  [info, err] = lstat(fullfile(folder, 'link.ply'));
  checks(end + 1, :) = {'a symlink as the name: replaced by the file, its target kept', ...
                        err == 0 && S_ISREG(info.mode) && strcmp(fileread(elsewhere), 'keep me')};
  remove_folder(folder);
end

% Writes that fail, each over a good earlier file of the same name.
function checks = failure_checks(xyz, rgb)
  checks = {};
  module_dir = fileparts(which('korvanel'));
  octave = fullfile(OCTAVE_HOME, 'bin', 'octave-cli');
  % The file size limit (64 KiB, the signal ignored so that the write itself
  % fails) 2 KiB short of the file: the last buffer's flush is what fails.
  points = floor((65536 + 2048 - ply_size(0, true)) / 15);
  folder = tempname();
  mkdir(folder);
  file = fullfile(folder, 'room.ply');
  korvanel_write_ply(file, xyz(1:10, :), rgb(1:10, :));
  good = fileread(file);
  output = run_writer(octave, module_dir, folder, file, points, 'trap '''' XFSZ; ulimit -f 64; ');
  checks(end + 1, :) = {sprintf('file size limit 2 KiB short: Korvanel:plyFile naming the file (%s)', strtrim(output)), ...
                        ~isempty(strfind(output, 'Korvanel:plyFile')) && ~isempty(strfind(output, file))};
  checks(end + 1, :) = {'file size limit: the earlier file as it was, nothing else left', ...
                        strcmp(fileread(file), good) && only_files(folder, {'room.ply', 'write.m'})};

  % An interrupt while a large file is being written: whenever it lands,
  % the name holds the earlier file or the whole new one, and nothing else
  % is left.
  output = run_writer(octave, module_dir, folder, file, 4e6, '', true);
  whole = korvanel_size(file) == ply_size(4e6, true);
  checks(end + 1, :) = {sprintf('interrupted write: earlier file or the whole new one (%d bytes), nothing left (%s)', ...
                                korvanel_size(file), strtrim(output)), ...
                        (whole || strcmp(fileread(file), good)) && only_files(folder, {'room.ply', 'write.m'})};
  remove_folder(folder);

  % A full small file system (tmpfs of 64 KiB), where one can be mounted.
  mount_point = tempname();
  mkdir(mount_point);
  [status, output] = system(sprintf('mount -t tmpfs -o size=64k korvanel-test %s 2>&1', mount_point));
  if status ~= 0
    fprintf('SKIP full file system: cannot mount a tmpfs here (%s)\n', strtrim(output));
  else
    file = fullfile(mount_point, 'room.ply');
    korvanel_write_ply(file, xyz(1:10, :), rgb(1:10, :));
    good = fileread(file);
    raised = '';
    try
      korvanel_write_ply(file, xyz(1:8000, :), rgb(1:8000, :));
    catch failure
      raised = failure.identifier;
    end
    checks(end + 1, :) = {'full file system: Korvanel:plyFile, the earlier file as it was, nothing else left', ...
                          strcmp(raised, 'Korvanel:plyFile') && strcmp(fileread(file), good) && ...
                          only_files(mount_point, {'room.ply'})};
    system(sprintf('umount %s', mount_point));
  end
  rmdir(mount_point);
end

% Writes a cloud of POINTS points to FILE in another Octave, under the
% shell prefix LIMITS; with INTERRUPT, sends it SIGINT once its temporary
% file has appeared.
function output = run_writer(octave, module_dir, folder, file, points, limits, interrupt)
  script = fullfile(folder, 'write.m');
  write_text(script, sprintf(['addpath(''%s''); xyz = rand(%d, 3); rgb = uint8(255 * rand(%d, 3));\n' ...
                              'try, korvanel_write_ply(''%s'', xyz, rgb); disp(''no error''); ' ...
                              'catch e, disp(e.identifier); disp(e.message); end\n'], ...
                             module_dir, points, points, file));
  command = sprintf('%s --norc --quiet --no-window-system %s 2>&1', octave, script);
  if nargin > 6 && interrupt
    command = sprintf(['%s & pid=$!; for i in $(seq 1 600); do ls -a %s | grep -q korvanel- && break; ' ...
                       'sleep 0.01; done; kill -INT $pid; wait $pid'], command, folder);
  end
  [unused, output] = system(sprintf('bash -c "%s%s"', limits, strrep(command, '"', '\"'))); %#ok<ASGLU>
  output = regexprep(output, 'error: ignoring const execution_exception[^\n]*\n?', '');
end

function bytes = ply_size(points, with_colour)
  header = sprintf(['ply\nformat binary_little_endian 1.0\ncomment written by korvanel_write_ply\n' ...
                    'element vertex %d\nproperty float x\nproperty float y\nproperty float z\n'], points);
  if with_colour
    header = [header sprintf('property uchar red\nproperty uchar green\nproperty uchar blue\n')];
  end
  bytes = numel(header) + numel(sprintf('end_header\n')) + points * (12 + 3 * with_colour);
end

function ok = only_files(folder, names)
  listed = dir(folder);
  ok = isequal(sort({listed(~[listed.isdir]).name}), sort(names));
end

function bytes = korvanel_size(file)
  [info, err] = stat(file);
  bytes = -1;
  if err == 0
    bytes = info.size;
  end
end

function write_text(file, text)
  fid = fopen(file, 'w');
  fprintf(fid, '%s', text);
  fclose(fid);
end

function values = read_raw(path, precision)
  fid = fopen(path, 'r');
  values = fread(fid, Inf, precision);
  fclose(fid);
end
