function failures = test_record()
% TEST_RECORD  korvanel_record on the simulated sensor, read back by Open3D
% (its TUM conversion of every pair, the intrinsics file, RGB-D odometry
% between consecutive pairs); over a sensor that drops frames; two
% recordings into one folder, empty or new, and the moment they race on;
% recordings cut short by an interrupt and by a full file system stay
% consistent: the index files list exactly the images on disk.  Nothing
% here holds the machine to a rate: what is checked holds however busy it
% is (rates are the benchmark's).
  python = getenv('KORVANEL_TEST_PYTHON');
  here = fileparts(mfilename('fullpath'));
  checks = {};
  seconds = 4;
  folder = tempname();
  started = tic;
  [stats, shown] = record_shown(folder, seconds);
  elapsed = toc(started);
  checks(end + 1, :) = {sprintf('%d pairs in %.1f s, %d missed, %d lost, returned after %.2f s', ...
                                stats.frames, seconds, stats.missed, stats.lost, elapsed), ...
                        stats.frames > 10 && stats.missed == 0 && elapsed >= seconds};
  checks(end + 1, :) = {'progress shown in the command window: pairs, rate, lost, dropped, time left', ...
                        ~isempty(regexp(shown, 'korvanel_record: \d+ pairs, [\d.]+ pairs/s, \d+ lost, \d+ dropped, \d+ s left', 'once'))};
  checks(end + 1, :) = {sprintf('the frames the sensor dropped (%d, %d) in the stats', stats.dropped), ...
                        isequal(size(stats.dropped), [1 2]) && all(stats.dropped >= 0)};
  checks = [checks; consistency_checks(folder, 'full recording', stats.frames)];
  [status, output] = system(sprintf('%s %s %s', python, fullfile(here, 'read_recording.py'), folder));
  figures = parse_figures(output);
  checks(end + 1, :) = {sprintf('Open3D reads it (%s)', strtrim(output)), status == 0};
  if status == 0
    % A lost frame leaves two periods between pairs; a capture that comes
    % late after a busy turn (the first ones, say) leaves one and a fraction,
    % and the next one less.
    checks(end + 1, :) = {sprintf(['Open3D: every pair (%d of %d), times increasing, the periods lost ' ...
                                   'those the times show (%d, stats %d)'], figures.pairs, stats.frames, ...
                                  figures.lost, stats.lost), ...
                          figures.pairs == stats.frames && figures.increasing == 1 && figures.lost == stats.lost};
    checks(end + 1, :) = {'Open3D: depth in metres, the room''s 1.6..4.1 m, most pixels with depth', ...
                          figures.depth_min > 1 && figures.depth_max < 4.1 && figures.valid > 0.8};
    checks(end + 1, :) = {'Open3D: odometry finds the still camera still (under 1 cm, 0.5 degrees)', ...
                          figures.odometry_failures == 0 && figures.still_translation < 0.01 && ...
                          figures.still_rotation < 0.5};
  end
  % One pair read back here: its depth is depth on colour at 5 units a mm.
  pairs = read_index(fullfile(folder, 'associations.txt'), 0);
  depth = imread(fullfile(folder, pairs{1, 4}));
  colour = imread(fullfile(folder, pairs{1, 2}));
  checks(end + 1, :) = {'a pair: 16-bit depth, 8-bit RGB, 640 x 480', ...
                        isa(depth, 'uint16') && isequal(size(depth), [480 640]) && isa(colour, 'uint8') && ...
                        isequal(size(colour), [480 640 3])};
  checks(end + 1, :) = {'the recording''s intrinsics and calibration files', ...
                        ~isempty(strfind(fileread(fullfile(folder, 'camera_intrinsic.json')), '"intrinsic_matrix": [531.15')) && ...
                        ~isempty(strfind(fileread(fullfile(folder, 'calibration.json')), '"translation": [-0.025'))};
  checks(end + 1, :) = {'the module''s own depth frames beside them (sensor-depth/), one a pair', ...
                        numel(listing(fullfile(folder, 'sensor-depth'))) == stats.frames};
  remove_folder(folder);
  checks = [checks; dropping_checks(here)];
  checks = [checks; claim_checks()];
  checks = [checks; preparation_checks()];
  checks = [checks; without_cores_checks(python, here)];
  checks = [checks; cut_short_checks()];
  failures = report_checks(checks);
end

% korvanel_record with what it showed in the command window.
function [stats, shown] = record_shown(varargin)
  shown = evalc('stats = korvanel_record(varargin{:});');
end

% Over a sensor that drops frames on a schedule (tests/octave/dropping):
% every capture that lost a frame counted as missed, each one a period
% lost, and a warning saying so.
function checks = dropping_checks(here)
  [sensor, before] = use_dropping_sensor(here);
  folder = tempname();
  lastwarn('');
  stats = korvanel_record(folder, 2, 'quiet', true);
  [unused, warned] = lastwarn(); %#ok<ASGLU>
  [dropped, captures] = korvanel('dropped');
  cd(before);
  rmpath(sensor);
  clear('korvanel');
  checks = {sprintf('over a dropping sensor: %d missed counted, %d captures lost a frame (of %d)', ...
                    stats.missed, dropped, captures), stats.missed == dropped && dropped > 5};
  % How many periods the stamps show lost depends on when each capture
  % returned (a busy machine hands back a frame that waited), so only that
  % some were lost holds whatever the load.
  checks(end + 1, :) = {sprintf('over a dropping sensor: %d pairs written, %d periods lost, warned', ...
                                stats.frames, stats.lost), ...
                        stats.frames == captures - dropped && stats.lost > 0 && strcmp(warned, 'Korvanel:recordLost')};
  checks = [checks; consistency_checks(folder, 'over a dropping sensor', stats.frames)];
  remove_folder(folder);
  remove_folder(sensor);
end

% Two recordings into one folder at once: one records, the other is
% refused before it captures; each in an Octave of its own, so that they
% really run together.  The folder reaches them as data, in the
% environment.
function checks = claim_checks()
  octave = fullfile(OCTAVE_HOME, 'bin', 'octave-cli');
  setenv('KORVANEL_TEST_MODULES', fileparts(which('korvanel')));
  setenv('KORVANEL_TEST_CODE', ['addpath(getenv(''KORVANEL_TEST_MODULES'')); ' ...
                                'try, korvanel_record(getenv(''KORVANEL_TEST_FOLDER''), 1, ''quiet'', true); ' ...
                                'disp(''recorded''); catch failure, disp([''refused '' failure.identifier]); end']);
  script = sprintf(['for k in 1 2; do "%s" --norc --quiet --no-window-system --eval "$KORVANEL_TEST_CODE" ' ...
                    '2>/dev/null & done; wait'], octave);
  checks = {};
  for made_first = [true false]
    parent = tempname();
    mkdir(parent);
    folder = fullfile(parent, 'recording');
    into = 'a new folder';
    if made_first
      mkdir(folder);
      into = 'an empty folder';
    end
    setenv('KORVANEL_TEST_FOLDER', folder);
    [status, output] = system(sprintf('bash -c %s', shell_quoted(script)));
    recorded = numel(strfind(output, 'recorded'));
    refused = numel(strfind(output, 'refused Korvanel:record'));
    checks(end + 1, :) = {sprintf(['two recordings into %s at once: one records, the other is refused ' ...
                                   'with Korvanel:record (%s)'], into, ...
                                  strjoin(strsplit(strtrim(output), sprintf('\n')), ', ')), ...
                          status == 0 && recorded == 1 && refused == 1}; %#ok<AGROW>
    checks = [checks; consistency_checks(folder, 'the one that recorded', -1)]; %#ok<AGROW>
    remove_folder(parent);
  end
  % Into a new folder the two race only where both find it missing before
  % either makes it, which two processes rarely hit: here the moment
  % itself, the other's folder and rgb/ made between this call's look and
  % its mkdir (tests/octave/racing).
  parent = tempname();
  mkdir(parent);
  folder = fullfile(parent, 'recording');
  setenv('KORVANEL_TEST_RACED', folder);
  shadowed = warning('off', 'Octave:shadowed-function');
  addpath(fullfile(fileparts(mfilename('fullpath')), 'racing'));
  raised = '';
  try
    korvanel_record(folder, 1, 'quiet', true);
  catch failure
    raised = failure.identifier;
  end
  rmpath(fullfile(fileparts(mfilename('fullpath')), 'racing'));
  warning(shadowed);
  left = dir(folder);
  checks(end + 1, :) = {sprintf(['losing the race for a new folder: Korvanel:record (%s), and the other''s ' ...
                                 'folder and rgb/ left as they were'], raised), ...
                        strcmp(raised, 'Korvanel:record') && isequal(sort({left.name}), {'.', '..', 'rgb'})};
  remove_folder(parent);
end

function quoted = shell_quoted(text)
  quoted = ['''' strrep(text, '''', '''\''''') ''''];
end

% Bad folders refused before anything is captured, leaving nothing of the
% call's behind: a name with a NUL in it, and a preparation that fails
% part way (a name too long for its intrinsics file).
function checks = preparation_checks()
  parent = tempname();
  mkdir(parent);
  raised = '';
  try
    korvanel_record(fullfile(parent, ['notes' char(0) '-recording']), 1, 'quiet', true);
  catch failure
    raised = failure.identifier;
  end
  checks = {'a folder name with a NUL in it: Korvanel:record, nothing made', ...
            strcmp(raised, 'Korvanel:record') && numel(dir(parent)) == 2};
  % A recording whose path is 4078 bytes long: its folders, index files
  % and partial files fit within the longest path Linux takes (4095), but
  % camera_intrinsic.json, 22 bytes past the folder, does not.
  folder = parent;
  for k = 1:15
    folder = fullfile(folder, repmat('r', 1, 250));
  end
  [made, message] = mkdir(folder);
  long = fullfile(folder, repmat('s', 1, 4078 - numel(folder) - 1));
  raised = '';
  try
    korvanel_record(long, 1, 'quiet', true);
  catch failure
    raised = failure.identifier;
  end
  checks(end + 1, :) = {sprintf('a preparation that fails part way: Korvanel:record, nothing of it left (%d %s)', made, message), ...
                        strcmp(raised, 'Korvanel:record') && numel(dir(folder)) == 2};
  % A new folder 260 folders deep (Octave's own mkdir makes the missing
  % ones by recursion, past its limit): made one at a time, recorded into.
  deep = [parent repmat('/d', 1, 260)];
  message = '';
  frames = 0;
  try
    stats = korvanel_record(deep, 1, 'quiet', true);
    frames = stats.frames;
  catch failure
    message = failure.message;
  end
  checks(end + 1, :) = {sprintf('a new folder 260 folders deep: made and recorded into (%d pairs) %s', frames, message), ...
                        frames > 0};
  remove_folder(parent);
  % A read-only file system, the folder there or to be made in it: the
  % system's word for it, not a guess at another recording.
  mount_point = tempname();
  mkdir(mount_point);
  [status, output] = system(sprintf('mount -t tmpfs -o ro,size=1m korvanel-test %s 2>&1', mount_point));
  if status ~= 0
    fprintf('SKIP read-only file system: cannot mount a tmpfs here (%s)\n', strtrim(output));
  else
    for target = {mount_point, fullfile(mount_point, 'recording')}
      message = '';
      try
        korvanel_record(target{1}, 1, 'quiet', true);
      catch failure
        message = failure.message;
      end
      checks(end + 1, :) = {sprintf('recording into %s on a read-only file system: %s', target{1}, message), ...
                            ~isempty(strfind(message, 'Read-only file system')) && ...
                            isempty(strfind(message, 'another recording'))}; %#ok<AGROW>
    end
    system(sprintf('umount %s', mount_point));
  end
  rmdir(mount_point);
end

% Where no compiled core is built (MATLAB without them), imwrite writes the
% pairs: the helpers copied beside the module alone, slower but the same
% layout.
function checks = without_cores_checks(python, here)
  module_dir = fileparts(which('korvanel'));
  helpers = tempname();
  mkdir(fullfile(helpers, 'private'));
  copyfile(fullfile(module_dir, '*.m'), helpers);
  copyfile(fullfile(module_dir, 'private', '*.m'), fullfile(helpers, 'private'));
  copyfile(fullfile(module_dir, 'korvanel.mex'), helpers);
  copyfile(fullfile(module_dir, 'libkorvanel_runtime.so'), helpers);
  folder = tempname();
  before = cd(helpers);
  cores = cellfun(@(name) exist(name, 'file'), strcat('korvanel_', {'record', 'align', 'images'}, '_core'));
  stats = korvanel_record(folder, 2, 'quiet', true);
  cd(before);
  checks = {sprintf('without the cores: the helpers'' own code records (%d pairs)', stats.frames), ...
            all(cores ~= 3) && stats.frames > 2};
  checks = [checks; consistency_checks(folder, 'without the cores', stats.frames)];
  [status, output] = system(sprintf('%s %s %s 1', python, fullfile(here, 'read_recording.py'), folder));
  checks(end + 1, :) = {sprintf('without the cores: Open3D reads it (%s)', strtrim(output)), status == 0};
  remove_folder(folder);
  remove_folder(helpers);
end

% Recordings stopped part way: by Ctrl-C (SIGINT to a recording Octave) and
% by a file system that fills up.
function checks = cut_short_checks()
  checks = {};
  octave = fullfile(OCTAVE_HOME, 'bin', 'octave-cli');
  module_dir = fileparts(which('korvanel'));
  folder = tempname();
  command = sprintf(['%s --norc --quiet --no-window-system --eval "addpath(''%s''); korvanel_record(''%s'', 30, ''quiet'', true)" ' ...
                     '>/dev/null 2>&1 & pid=$!; sleep 3; kill -INT $pid; wait $pid'], octave, module_dir, folder);
  system(sprintf('bash -c ''%s''', strrep(command, '''', '''\''''')));
  pairs = read_index(fullfile(folder, 'associations.txt'), 0);
  checks = [checks; consistency_checks(folder, sprintf('interrupted (%d pairs kept)', size(pairs, 1)), -1)];
  checks(end + 1, :) = {'interrupted: it had recorded pairs', size(pairs, 1) > 10};
  remove_folder(folder);

  mount_point = tempname();
  mkdir(mount_point);
  [status, output] = system(sprintf('mount -t tmpfs -o size=2m korvanel-test %s 2>&1', mount_point));
  if status ~= 0
    fprintf('SKIP full file system: cannot mount a tmpfs here (%s)\n', strtrim(output));
    rmdir(mount_point);
    return;
  end
  folder = fullfile(mount_point, 'recording');
  raised = '';
  message = '';
  try
    korvanel_record(folder, 30, 'quiet', true);
  catch failure
    raised = failure.identifier;
    message = failure.message;
  end
  pairs = read_index(fullfile(folder, 'associations.txt'), 0);
  checks(end + 1, :) = {sprintf('full file system: Korvanel:record saying what was kept (%s)', message), ...
                        strcmp(raised, 'Korvanel:record') && ~isempty(strfind(message, sprintf('%d pairs', size(pairs, 1))))};
  checks = [checks; consistency_checks(folder, sprintf('full file system (%d pairs kept)', size(pairs, 1)), -1)];
  system(sprintf('umount %s', mount_point));
  rmdir(mount_point);
end

% The index files list exactly the images on disk, in the layout's form
% (three comment lines in rgb.txt and depth.txt), with no partial file left;
% COUNT pairs unless it is -1.
function checks = consistency_checks(folder, name, count)
  rgb = read_index(fullfile(folder, 'rgb.txt'), 3);
  depth = read_index(fullfile(folder, 'depth.txt'), 3);
  pairs = read_index(fullfile(folder, 'associations.txt'), 0);
  on_disk = @(sub) sort(cellfun(@(n) [sub '/' n], listing(fullfile(folder, sub)), 'UniformOutput', false));
  checks = {sprintf('%s: rgb.txt, depth.txt and associations.txt list the same %d pairs', name, size(pairs, 1)), ...
            isequal(rgb(:, 2), pairs(:, 2)) && isequal(depth(:, 2), pairs(:, 4)) && ...
            isequal(rgb(:, 1), pairs(:, 1), pairs(:, 3), depth(:, 1)) && (count < 0 || size(pairs, 1) == count)};
  checks(end + 1, :) = {sprintf('%s: exactly the listed images on disk, nothing partial', name), ...
                        isequal(on_disk('rgb'), sort(rgb(:, 2))) && isequal(on_disk('depth'), sort(depth(:, 2))) && ...
                        all(cellfun(@(r, t) strcmp(r, ['rgb/' t '.png']), rgb(:, 2), rgb(:, 1)))};
end

function entries = read_index(path, comments)
  text = fileread(path);
  lines = strsplit(text, sprintf('\n'));
  lines = lines(~cellfun('isempty', lines));
  if comments > 0 && (numel(lines) < comments || ~all(strncmp(lines(1:comments), '#', 1)))
    entries = {'bad header', ''};
    return;
  end
  lines = lines(comments + 1:end);
  entries = cell(numel(lines), 2 + 2 * (comments == 0));
  for k = 1:numel(lines)
    entries(k, :) = strsplit(lines{k}, ' ');
  end
end

function names = listing(folder)
  listed = dir(folder);
  names = {listed(~[listed.isdir]).name}.';
end

function figures = parse_figures(output)
  figures = struct();
  for part = regexp(output, '(\w+)=([-\d.]+)', 'tokens')
    figures.(part{1}{1}) = str2double(part{1}{2});
  end
end
