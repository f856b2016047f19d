function failures = test_fuse()
% TEST_FUSE  korvanel_fuse on the synthetic room played back: the
% trajectory against the room's ground truth, the incremental form giving
% the one call's model to the bit, the ground-truth poses taken as given,
% the mesh read back by Open3D, a jump reported lost, and the real frame
% pair (holes, readings past 4 m) giving a mesh without NaN, and real
% frames of a fast hand-held turn placed near their ground truth; fusions
% failed, finished or cleared leave nothing open and their handles name
% nothing, stale copies of a fusion's f are refused, 16 open at most and
% 'clear' frees them all; clearing the core with a pair fusing ends its
% threads; a first pair with nothing to fuse is lost, not the model's start;
% a scan stopped by an error keeping its model for 'last'; scans stopped
% where a Ctrl-C or a core short of memory would (a stand-in core) keeping
% their models whole, rows and mesh the same pairs; a replay whose images
% vanish part way warned of; scans recorded as they go (the room, and a
% sensor that drops frames) replaying to their models bit for bit; poses
% from a trajectory file at a rate of its own, and pairs it does not reach
% refused; live scans' periods fused, lost and missed
% (over a sensor that drops frames too), and their progress line and
% warning; no view without a display.
  python = getenv('KORVANEL_TEST_PYTHON');
  here = fileparts(mfilename('fullpath'));
  checks = {};
  folder = tempname();
  korvanel_synthetic_room(folder, 2);
  truth = load(fullfile(folder, 'groundtruth.txt'));
  % The default volume, without a box, at 2 cm.
  volume = {'voxel', 0.02};
  box = {'size', [4.4 4.2 5.5], 'origin', [-2.2 -2.5 -1.5]};
  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(100, volume{:});
  k = size(model.trajectory, 1);
  error_m = sqrt(sum((model.trajectory(:, 2:4) - truth(1:k, 2:4)) .^ 2, 2));
  checks(end + 1, :) = {sprintf('synthetic room: %d of %d pairs fused, none lost, ATE RMSE %.4f m (at most 0.01)', ...
                                k, size(truth, 1), sqrt(mean(error_m .^ 2))), ...
                        k == size(truth, 1) && isempty(model.lost) && sqrt(mean(error_m .^ 2)) <= 0.01};
  checks(end + 1, :) = {'trajectory: the recording''s timestamps, row 1 the identity', ...
                        isequal(model.trajectory(:, 1), truth(:, 1)) && isequal(model.trajectory(1, 2:8), [0 0 0 0 0 0 1])};
  checks(end + 1, :) = {sprintf('a ''fast'' replay: %d periods missed; no display, no view (%d drawn)', ...
                                model.missed, model.views), model.missed == 0 && model.views == 0};
  % At the 'live' pace a busy scan misses pairs as it would the sensor's:
  % every period the recording's stamps span is fused, lost or missed (the
  % stamps are those due by the host's clock, so the two spans differ by a
  % capture's wait at either end at most), and none beyond the call's
  % own time (a host so loaded that the camera moves too far between the
  % pairs it takes loses them, after the last stamp fused).  A host fast
  % enough keeps up and misses none; the sensor that drops frames
  % (live_checks) has missed periods whatever the host.
  korvanel_replay(folder, 'pace', 'live');
  called = tic;
  paced = korvanel_fuse(30, volume{:}, 'quiet', true);
  lasted = toc(called);
  korvanel_replay(folder, 'pace', 'fast');
  spanned = round((paced.trajectory(end, 1) - paced.trajectory(1, 1)) * 30) + 1;
  periods = size(paced.trajectory, 1) + numel(paced.lost) + paced.missed;
  checks(end + 1, :) = {sprintf(['a ''live'' replay: %d fused, %d lost, %d missed: the %d periods its stamps ' ...
                                 'span, and no more than its %.2f s hold'], size(paced.trajectory, 1), numel(paced.lost), paced.missed, ...
                                spanned, lasted), ...
                        periods >= spanned - 4 && periods <= round(lasted * 30) + 4};
  checks(end + 1, :) = {'mesh: faces index vertices, colours a row each, no NaN', ...
                        ~isempty(model.faces) && all(model.faces(:) >= 1 & model.faces(:) <= size(model.vertices, 1)) && ...
                        isa(model.colours, 'uint8') && size(model.colours, 1) == size(model.vertices, 1) && ...
                        ~any(isnan(model.vertices(:)))};

  % The same frames fed one by one.
  [d, c] = korvanel(1); %#ok<ASGLU>
  f = korvanel_fuse('start', volume{:});
  for n = 1:size(truth, 1)
    [d, c] = korvanel(2);
    f = korvanel_fuse(f, d, c);
  end
  fed = korvanel_fuse(f, 'finish');
  checks(end + 1, :) = {'incremental form: the one call''s model, bit for bit', ...
                        isequal(fed.vertices, model.vertices) && isequal(fed.faces, model.faces) && ...
                        isequal(fed.colours, model.colours) && isequal(fed.trajectory, model.trajectory)};

  given = korvanel_fuse(size(truth, 1), volume{:}, box{:}, 'poses', truth);
  checks(end + 1, :) = {'poses given, in a box that holds the room: the trajectory is theirs, nothing outside', ...
                        max(max(abs(given.trajectory - truth))) < 1e-9 && ~isempty(given.faces) && given.outside == 0};
  lastwarn('');
  small = korvanel_fuse(3, volume{:}, 'size', [1 1 1], 'poses', truth);
  [message, identifier] = lastwarn();
  checks(end + 1, :) = {sprintf('a box too small: %d readings outside, warned of (%s)', small.outside, identifier), ...
                        small.outside > 0 && strcmp(identifier, 'Korvanel:fuseOutside') && isempty(small.relocalised)};
  checks = [checks; stopped_checks(folder, volume, truth)];
  checks = [checks; interrupted_checks(folder, volume, here)];
  checks = [checks; vanishing_checks(folder, volume)];
  checks = [checks; why_checks(folder, volume)];
  checks = [checks; record_checks(folder, volume, here)];
  checks = [checks; pose_file_checks(folder, volume, truth)];
  korvanel_replay([]);

  file = fullfile(folder, 'room.ply');
  korvanel_write_ply(file, model);
  [status, output] = system(sprintf('%s -c "import open3d as o3d, sys; m = o3d.io.read_triangle_mesh(sys.argv[1]); print(len(m.vertices), len(m.triangles), m.has_vertex_colors())" %s', ...
                                    python, file));
  counts = sscanf(output, '%d %d');
  checks(end + 1, :) = {sprintf('Open3D reads the mesh back (%s)', strtrim(output)), ...
                        status == 0 && isequal(counts(:).', [size(model.vertices, 1) size(model.faces, 1)]) && ...
                        ~isempty(strfind(output, 'True'))};

  % A jump half the path away between two frames.
  v = model_values(korvanel_calibration());
  f = korvanel_fuse('start', volume{:});
  [d, c] = korvanel_room_core(0, 0, v);
  f = korvanel_fuse(f, d, c);
  [d, c] = korvanel_room_core(6, 1, v);
  f = korvanel_fuse(f, d, c);
  korvanel_fuse(f, 'finish');
  checks(end + 1, :) = {sprintf('a jump is reported lost (lost: %s)', mat2str(f.lost)), ...
                        isequal(f.lost, 2) && size(f.trajectory, 1) == 1};

  % A first pair with no readings, a pose given for each pair fed.
  f = korvanel_fuse('start', volume{:}, 'poses', truth(1:3, :));
  f = korvanel_fuse(f, zeros(480, 640), 90 * ones(480, 640, 3));
  for n = 2:3
    [d, c] = korvanel_room_core(truth(n, 1) - truth(1, 1), n, v);
    f = korvanel_fuse(f, d, c);
  end
  late = korvanel_fuse(f, 'finish');
  checks(end + 1, :) = {sprintf('a first pair without readings is lost (lost: %s), the next two fused at poses 2 and 3', ...
                                mat2str(late.lost)), ...
                        isequal(late.lost, 1) && max(max(abs(late.trajectory - truth(2:3, :)))) < 1e-9 && ~isempty(late.faces) && ...
                        ~late.full};

  checks = [checks; fusions_left_open(volume, v)];
  checks = [checks; live_checks(volume, here)];

  % The real frame pair: holes and readings past 4 m.
  tum = replay_fixture('public');
  korvanel_replay(tum, 'pace', 'fast');
  real = korvanel_fuse(3, 'voxel', 0.01);
  korvanel_replay([]);
  checks(end + 1, :) = {sprintf('the real frame pair: %d faces, no NaN; its recording''s gaps not missed (%d)', ...
                                size(real.faces, 1), real.missed), ...
                        ~isempty(real.faces) && ~any(isnan(real.vertices(:))) && real.missed == 0};
  remove_folder(tum);
  checks = [checks; gravity_checks(volume)];
  checks = [checks; real_turn_checks(here)];
  remove_folder(folder);
  failures = report_checks(checks);
end

% Gravity from the accelerometer: the real pair played under a public
% sequence's first stamps with its own accelerometer rows
% (tests/data/tum-fr1-rpy), each pair's reading its nearest row.  The
% model's gravity is the mean way down of the fused pairs' readings within
% a sixth of 1 g, turned by the calibration's rotation and each pair's
% pose: tracked (the pairs are the same, the poses the identity), and with
% a rotated calibration and poses given; the frame-by-frame form given the
% readings the same to the bit; the help's example turning the mesh
% upright; the simulated sensor's, its camera tilted by the motor.
function checks = gravity_checks(volume)
  folder = accelerometer_recording();
  readings = load_rows(fullfile(folder, 'accelerometer.txt'));
  korvanel_replay(folder, 'pace', 'fast');
  tracked = korvanel_fuse(20, volume{:}, 'quiet', true);
  stamps = tracked.trajectory(:, 1);
  [unused, nearest] = min(abs(bsxfun(@minus, readings(:, 1), stamps')), [], 1); %#ok<ASGLU>
  a = readings(nearest, 2:4);
  strength = sqrt(sum(a .^ 2, 2));
  sure = abs(strength - 9.80665) <= 9.80665 / 6;
  % Depth-camera axes (x right, y down) from the layout's (x left, y up),
  % and the way down is against the reading.
  down = bsxfun(@rdivide, [a(:, 1), a(:, 2), -a(:, 3)], strength);
  down(~sure, :) = 0;
  turn = axis_turn([0 1 0], 5);
  calibration = korvanel_calibration();
  calibration.rotation = turn;
  q = [sind(15), 0, 0, cosd(15)];  % 30 degrees about x
  poses = [stamps, repmat([0.1 0.2 0.3, q], numel(stamps), 1)];
  given = korvanel_fuse(numel(stamps), volume{:}, 'quiet', true, 'calibration', calibration, 'poses', poses);
  % Each case: its model and its calibration's rotation; the expected way
  % down each fused pair's reading turned by that and by its pose.
  cases = {'tracked, the nominal calibration', tracked, eye(3); ...
           'a calibration turned 5 degrees, poses given turned 30', given, turn};
  checks = {sprintf('the slice: %d pairs fused, %d of their readings within 1/6 g, some not', numel(stamps), nnz(sure)), ...
            numel(stamps) >= 10 && isempty(tracked.lost) && any(sure) && ~all(sure)};
  for k = 1:size(cases, 1)
    [name, model, rotation] = cases{k, :};
    found = model.gravity;
    off = acosd(min(1, found * turned_mean(down, rotation, model.trajectory)'));
    checks(end + 1, :) = {sprintf('gravity, %s: %.4f degrees from the readings'' (%s)', name, off, mat2str(found, 4)), ...
                          isequal(size(found), [1 3]) && abs(norm(found) - 1) < 1e-12 && off < 0.01}; %#ok<AGROW>
  end
  % The frame-by-frame form, each pair given its reading.
  [d, c] = korvanel(1); %#ok<ASGLU>
  f = korvanel_fuse('start', volume{:});
  for n = 1:numel(stamps)
    [d, c] = korvanel(2);
    info = korvanel_frame_info();
    f = korvanel_fuse(f, d, c, info.accelerometer);
  end
  fed = korvanel_fuse(f, 'finish');
  checks(end + 1, :) = {'frame by frame with the readings: the one call''s gravity to the bit', ...
                        isequal(fed.gravity, tracked.gravity) && isequal(fed.trajectory, tracked.trajectory)};
  checks(end + 1, :) = {'a reading not 3 numbers refused', ...
                        raises_fuse('korvanel_fuse(korvanel_fuse(''start''), d, c, [1 2])')};
  % The help's last example, as written, on the slice.
  lines = strsplit(help('korvanel_fuse'), sprintf('\n'));
  from = find(~cellfun(@isempty, strfind(lines, 'Example: the mesh turned upright')), 1);
  to = find(~cellfun(@isempty, regexp(lines, '^\s*See also')), 1);
  lines = lines(from + 1:to - 1);
  example = strjoin(lines(~cellfun(@isempty, regexp(lines, '^\s{4,}\S'))), sprintf('\n'));
  evalc(example);
  korvanel_replay([]);
  korvanel_fuse('clear');
  checks(end + 1, :) = {'the help''s example turns gravity onto +y', ...
                        ~isempty(from) && norm(upright * g' - [0; 1; 0]) < 1e-12 && norm(upright' * upright - eye(3)) < 1e-12};
  remove_folder(folder);
  % The simulated sensor tilted up 10 degrees: gravity 10 degrees from the
  % camera's y, toward -z.
  [d, c] = korvanel(1); %#ok<ASGLU>
  korvanel_tilt(10);
  live = korvanel_fuse(10, volume{:}, 'quiet', true);
  korvanel_tilt(-asind(0.2));
  tilted = repmat([0 cosd(10) -sind(10)], size(live.trajectory, 1), 1);
  off = acosd(min(1, live.gravity * turned_mean(tilted, eye(3), live.trajectory)'));
  checks(end + 1, :) = {sprintf(['the simulated sensor tilted 10 degrees: gravity %.4f degrees from its reading''s ' ...
                                 '(%s), %.2f from level'], off, mat2str(live.gravity, 4), acosd(live.gravity(2))), ...
                        off < 0.01 && abs(acosd(live.gravity(2)) - 10) < 1.5};
end

% The real pair of tests/data/tum-frame under the stamps of
% tests/data/tum-fr1-rpy, with its accelerometer.txt.
function folder = accelerometer_recording()
  data = fullfile(fileparts(mfilename('fullpath')), '..', 'data');
  folder = tempname();
  mkdir(fullfile(folder, 'rgb'));
  mkdir(fullfile(folder, 'depth'));
  copyfile(fullfile(data, 'tum-fr1-rpy', 'accelerometer.txt'), folder);
  listing(folder, 'rgb', load_rows(fullfile(data, 'tum-fr1-rpy', 'colour_stamps.txt')), ...
          fullfile(data, 'tum-frame', 'colour.png'));
  listing(folder, 'depth', load_rows(fullfile(data, 'tum-fr1-rpy', 'depth_stamps.txt')), ...
          fullfile(data, 'tum-frame', 'depth.png'));
end

function listing(folder, kind, stamps, image)
  fid = fopen(fullfile(folder, [kind '.txt']), 'w');
  for k = 1:numel(stamps)
    name = sprintf('%s/%.6f.png', kind, stamps(k));
    copyfile(image, fullfile(folder, name));
    fprintf(fid, '%.6f %s\n', stamps(k), name);
  end
  fclose(fid);
end

% A text file's numbers, its '#' lines left out.
function numbers = load_rows(path)
  fid = fopen(path, 'r');
  text = fread(fid, Inf, 'char=>char')';
  fclose(fid);
  lines = strsplit(text, sprintf('\n'));
  lines = lines(~cellfun(@isempty, lines) & ~strncmp(lines, '#', 1));
  numbers = cell2mat(cellfun(@(l) sscanf(l, '%f')', lines(:), 'UniformOutput', false));
end

% The mean of the ways DOWN (unit rows, 0 for a pair without one, in the
% depth camera's axes) turned into the colour camera by ROTATION and into
% the model by each row of TRAJECTORY, as a unit row.
function g = turned_mean(down, rotation, trajectory)
  g = zeros(3, 1);
  for k = 1:size(down, 1)
    [turn, place] = pose_parts(trajectory(k, :)); %#ok<NASGU>
    g = g + turn * rotation * down(k, :)';
  end
  g = g' / norm(g);
end

% A rotation of DEGREES about the unit AXIS.
function r = axis_turn(axis, degrees)
  k = [0 -axis(3) axis(2); axis(3) 0 -axis(1); -axis(2) axis(1) 0];
  r = eye(3) + sind(degrees) * k + (1 - cosd(degrees)) * k * k;
end

function ok = raises_fuse(statement)
  ok = false;
  try
    evalin('caller', [statement ';']);
  catch failure
    ok = strcmp(failure.identifier, 'Korvanel:fuse') && ~isempty(strfind(failure.message, 'the accelerometer must be'));
  end
end

% Real frames of a hand-held turn (tests/data/tum-fr1-rpy-turn, see its
% README: 28 degrees in eight pairs, up to 6 a frame) scanned at the
% defaults: each pose, taken from the first, within a few degrees and
% centimetres of the motion capture's (measured: at most 1.95 degrees and
% 39 mm, 2.3 and 31 with 'rowsRead' 0; a camera that never moved is 28
% degrees off), none lost.
function checks = real_turn_checks(here)
  folder = fullfile(here, '..', 'data', 'tum-fr1-rpy-turn');
  truth = load(fullfile(folder, 'groundtruth.txt'));
  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(100, 'quiet', true);
  korvanel_replay([]);
  poses = model.trajectory;
  turn_off = zeros(size(poses, 1), 1);
  move_off = zeros(size(poses, 1), 1);
  % The ground truth at each pose's time: its nearest row (100 a second).
  [unused, at] = min(abs(bsxfun(@minus, truth(:, 1), poses(:, 1)')), [], 1); %#ok<ASGLU>
  [first_turn, first_place] = pose_parts(truth(at(1), :));
  [own_turn, own_place] = pose_parts(poses(1, :));
  for k = 1:size(poses, 1)
    [turn, place] = pose_parts(truth(at(k), :));
    [est_turn, est_place] = pose_parts(poses(k, :));
    true_turn = first_turn' * turn;
    found_turn = own_turn' * est_turn;
    turn_off(k) = acosd(min(1, (trace(true_turn' * found_turn) - 1) / 2));
    move_off(k) = norm(own_turn' * (est_place - own_place) - first_turn' * (place - first_place));
  end
  checks = {sprintf(['real frames turned by hand: %d of 8 pairs fused, each pose from the first within %.2f degrees ' ...
                     '(at most 3.5) and %.1f mm (at most 50) of the truth'], size(poses, 1), max(turn_off), ...
                    1000 * max(move_off)), ...
            size(poses, 1) == 8 && isempty(model.lost) && max(turn_off) <= 3.5 && max(move_off) <= 0.05};
end

% A trajectory row's rotation (3 x 3, camera to world) and position.
function [turn, place] = pose_parts(row)
  q = row(5:8) / norm(row(5:8));
  x = q(1); y = q(2); z = q(3); w = q(4);
  turn = [1 - 2 * (y ^ 2 + z ^ 2), 2 * (x * y - z * w), 2 * (x * z + y * w); ...
          2 * (x * y + z * w), 1 - 2 * (x ^ 2 + z ^ 2), 2 * (y * z - x * w); ...
          2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x ^ 2 + y ^ 2)];
  place = row(2:4)';
end

% A scan stopped by an error part way (poses for five pairs of ten, the
% synthetic room replayed): its model, the five pairs' as a scan of five
% makes it, is kept for 'last' once; a view asked for without a display
% fails before anything starts, the model kept; a scan that ends by itself,
% and clearing korvanel_fuse, leave none.
function checks = stopped_checks(folder, volume, truth)
  checks = {'''last'' before any scan stopped part way: []', isempty(korvanel_fuse('last'))};
  stop_part_way(folder, volume, truth);
  display = '';
  try
    korvanel_fuse(5, volume{:}, 'view', true);
  catch failure
    display = failure.identifier;
  end
  checks(end + 1, :) = {sprintf('''view'', true without a display: %s', display), strcmp(display, 'Korvanel:display')};
  kept = korvanel_fuse('last');
  again = korvanel_fuse('last');
  korvanel_replay(folder, 'pace', 'fast');
  whole = korvanel_fuse(5, volume{:}, 'poses', truth(1:5, :), 'quiet', true);
  checks(end + 1, :) = {'the stopped scan''s model: the five pairs'' as a scan of five makes it, the same fields', ...
                        isstruct(kept) && isequal(sort(fieldnames(kept)), sort(fieldnames(whole))) && ...
                        isequal(kept.vertices, whole.vertices) && isequal(kept.faces, whole.faces) && ...
                        isequal(kept.colours, whole.colours) && isequal(kept.trajectory, whole.trajectory) && ...
                        ~isempty(kept.faces)};
  checks(end + 1, :) = {'''last'' gives it once', isempty(again)};
  stop_part_way(folder, volume, truth);
  korvanel_fuse(2, volume{:}, 'quiet', true);
  checks(end + 1, :) = {'after a scan that ended by itself, ''last'' is []', isempty(korvanel_fuse('last'))};
  stop_part_way(folder, volume, truth);
  clear('korvanel_fuse');
  checks(end + 1, :) = {'clearing korvanel_fuse drops the model kept', isempty(korvanel_fuse('last'))};
end

function stop_part_way(folder, volume, truth)
  korvanel_replay(folder, 'pace', 'fast');
  try
    evalc('korvanel_fuse(10, volume{:}, ''poses'', truth(1:5, :), ''quiet'', true);');
  catch %#ok<CTCH>
  end
end

% Live scans on the simulated sensor: each period between the first pair
% and the last fused, lost or missed, the trajectory stamped on the host's
% clock, the progress line the model's counts.  Over a sensor that drops
% frames (tests/octave/dropping): every capture with a frame fed and none
% without, each pair without depth lost, each capture without either frame
% a period missed, and a warning though quiet.
function checks = live_checks(volume, here)
  period = 1 / 30;
  korvanel_replay([]);
  before = time();
  shown = evalc('model = korvanel_fuse(30, volume{:});');
  after = time();
  stamps = model.trajectory(:, 1);
  fused = numel(stamps);
  checks = {sprintf('live: %d fused, %d lost, %d missed, stamped on the host''s clock in capture order', ...
                    fused, numel(model.lost), model.missed), ...
            fused + numel(model.lost) == 30 && model.missed >= 0 && all(stamps > before & stamps < after) && ...
            all(diff(stamps) > 0)};
  % Each period the fused pairs' stamps span was fused, lost or missed, and
  % no period counted lies outside the call.
  spanned = round((stamps(end) - stamps(1)) / period) + 1;
  counted = fused + numel(model.lost) + model.missed;
  checks(end + 1, :) = {sprintf('live: %d periods fused, lost or missed, from the %d the fused stamps span to the %d of the call', ...
                                counted, spanned, ceil((after - before) / period)), ...
                        counted >= spanned && counted <= ceil((after - before) / period)};
  lines = regexp(shown, 'korvanel_fuse: (\d+) fused, (\d+) lost, (\d+) missed, [0-9.]+ frames/s', 'tokens');
  checks(end + 1, :) = {sprintf('live: the progress line''s last count is the model''s (%d lines)', numel(lines)), ...
                        ~isempty(lines) && isequal(str2double(lines{end}), [fused numel(model.lost) model.missed])};

  [sensor, back] = use_dropping_sensor(here);
  lastwarn('');
  shown = evalc('model = korvanel_fuse(40, volume{:}, ''quiet'', true);');
  [unused, warned] = lastwarn(); %#ok<ASGLU>
  [dropped, captures] = korvanel('dropped'); %#ok<ASGLU>
  cd(back);
  rmpath(sensor);
  clear('korvanel');
  confirm_recursive_rmdir(false, 'local');
  rmdir(sensor, 's');
  % Of every six captures the second loses its depth, the sixth both
  % frames; the n-th capture with a frame is pair n of the scan.
  n = 1:captures;
  neither = mod(n, 6) == 0;
  pair = cumsum(~neither);
  depthless = pair(mod(n, 6) == 2);
  checks(end + 1, :) = {sprintf(['over a dropping sensor: %d pairs fed of %d captures, %d without a frame; ' ...
                                 'the %d without depth lost'], size(model.trajectory, 1) + numel(model.lost), ...
                                captures, nnz(neither), numel(depthless)), ...
                        size(model.trajectory, 1) + numel(model.lost) == captures - nnz(neither) && ...
                        all(ismember(depthless, model.lost))};
  checks(end + 1, :) = {sprintf('over a dropping sensor: %d periods missed, at least the %d captures without a frame', ...
                                model.missed, nnz(neither)), model.missed >= nnz(neither)};
  checks(end + 1, :) = {sprintf('over a dropping sensor, quiet: warned (%s), no progress shown', warned), ...
                        strcmp(warned, 'Korvanel:fuseLost') && isempty(strfind(shown, 'frames/s'))};
  checks = [checks; numbered_checks(volume, here)];
end

% Over the dropping sensor with its frame numbers (korvanel_frame_info):
% the periods missed are those its numbers span from the first pair to the
% last, less the pairs taken, however fast the host (the 4 frames it makes
% unseen before every sixth capture's third show in no clock); no
% accelerometer, no gravity.
function checks = numbered_checks(volume, here)
  [sensor, back] = use_dropping_sensor(here, true);
  model = korvanel_fuse(40, volume{:}, 'quiet', true);
  [dropped, captures] = korvanel('dropped'); %#ok<ASGLU>
  cd(back);
  rmpath(sensor);
  clear('korvanel', 'korvanel_frame_info');
  remove_folder(sensor);
  n = 1:captures;
  slot = mod(n, 6);
  number = cumsum(1 + 4 * (slot == 3));
  pairs = find(slot ~= 0);
  expected = number(pairs(end)) - number(pairs(1)) + 1 - numel(pairs);
  checks = {sprintf('over a numbering sensor: %d periods missed, its frame numbers'' %d', model.missed, expected), ...
            model.missed == expected && expected > 30};
  checks(end + 1, :) = {'without an accelerometer: no gravity', isempty(model.gravity)};
end

% Failed one-call scans, finished and cleared fusions: nothing stays open
% and no handle reaches another scan.
function checks = fusions_left_open(volume, v)
  checks = {};
  for n = 1:20
    try
      korvanel_fuse(10, volume{:}, 'poses', [0 0 0 0 0 0 0 1]);
    catch %#ok<CTCH>
    end
  end
  korvanel_replay([]);
  % Each kept its fusion for 'last' until the next began: the last one's
  % is the one open, which 'clear' frees with what 'last' would give.
  left = korvanel_fuse('clear');
  checks(end + 1, :) = {sprintf('twenty failed scans leave one fusion open, the last''s kept for ''last'' (%d freed by ''clear'')', ...
                                left), left == 1 && isempty(korvanel_fuse('last'))};
  f = korvanel_fuse('start', volume{:});
  [d, c] = korvanel_room_core(0, 0, v);
  first = korvanel_fuse(f, d, c);
  korvanel_fuse(first, 'finish');
  g = korvanel_fuse('start', volume{:});
  refused = fails(@() korvanel_fuse(first, d, c)) && fails(@() korvanel_fuse(first, 'finish'));
  g = korvanel_fuse(g, d, c);
  model = korvanel_fuse(g, 'finish');
  checks(end + 1, :) = {'a finished handle is refused and the scan in its slot goes on', ...
                        refused && size(model.trajectory, 1) == 1 && ~isempty(model.faces)};
  h = korvanel_fuse('start', volume{:});
  forged = h;
  forged.id(2) = h.id(2) + 1;
  refused = fails(@() korvanel_fuse(forged, 'finish'));
  h = korvanel_fuse(h, d, c);
  checks(end + 1, :) = {'a forged handle is refused and the scan it imitates goes on', ...
                        refused && size(h.trajectory, 1) == 1};
  % Pairs sent straight to the core: two at most not yet taken, taken
  % oldest first (the first pair is the model's start).
  k = korvanel_fuse('start', volume{:});
  [d2, c2] = korvanel_room_core(1 / 30, 1, v);
  korvanel_fuse_core([k.id 0], d, c, [], 0);
  korvanel_fuse_core([k.id 0], d2, c2, [], 0);
  third = fails(@() korvanel_fuse_core([k.id 0], d2, c2, [], 0));
  first_pose = korvanel_fuse_core([k.id 0], 1);
  second_pose = korvanel_fuse_core([k.id 1], 1);
  none_left = fails(@() korvanel_fuse_core([k.id 2], 1));
  korvanel_fuse_core([k.id 2]);
  checks(end + 1, :) = {'two pairs sent ahead: a third refused, the two taken in order, then none', ...
                        third && isequal(first_pose, [0 0 0 0 0 0 1]) && numel(second_pose) == 7 && ...
                        ~isequal(second_pose, first_pose) && none_left};
  checks = [checks; stale_checks(volume, d, c, d2, c2); limit_checks(volume)];
  % Cleared with a pair fusing: the core's exit function (which Octave
  % calls as it clears a module) frees the fusion and ends its threads.
  threads = numel(dir('/proc/self/task'));
  u = korvanel_fuse('start', volume{:});
  korvanel_fuse_core([u.id 0], d, c, [], 1);
  running = numel(dir('/proc/self/task'));
  cleared = tic;
  clear korvanel_fuse_core
  seconds = toc(cleared);
  checks(end + 1, :) = {sprintf(['clearing the core with a pair fusing ends the fusion''s threads (%d before it, ' ...
                                 '%d with it, %d after; %.2f s)'], threads, running, numel(dir('/proc/self/task')), seconds), ...
                        running > threads && numel(dir('/proc/self/task')) == threads};
  checks(end + 1, :) = {'clearing the core frees its fusions: their handles are refused', ...
                        fails(@() korvanel_fuse(h, d, c)) && fails(@() korvanel_fuse(u, 'finish'))};
end

% A copy of f behind its fusion is refused, whatever it asks, and the f
% the last call returned goes on: an older copy, and the f of a call that
% fused a pair but never returned it (Ctrl-C as it returned).
function checks = stale_checks(volume, d, c, d2, c2)
  checks = {};
  cases = {'an older copy of f', 'the f of a call that did not return it'};
  for k = 1:numel(cases)
    f = korvanel_fuse('start', volume{:});
    f = korvanel_fuse(f, d, c);
    stale = f;
    if k == 1
      f = korvanel_fuse(f, d2, c2);
    else
      korvanel_fuse_core([f.id f.served], d2, c2);
      f.served = f.served + 1;
      f.trajectory(end + 1, :) = 0;
    end
    message = '';
    try
      korvanel_fuse(stale, d2, c2);
    catch failure
      message = failure.message;
    end
    refused = ~isempty(strfind(message, 'stale copy')) && ~isempty(strfind(message, 'korvanel_fuse(''clear'')')) && ...
              fails(@() korvanel_fuse(stale, 'finish'));
    f = korvanel_fuse(f, d2, c2);
    model = korvanel_fuse(f, 'finish');
    checks(end + 1, :) = {sprintf('%s: refused (%s), the f returned goes on to %d rows', cases{k}, message, ...
                                  size(model.trajectory, 1)), ...
                          refused && size(model.trajectory, 1) + numel(model.lost) == 3 && ~isempty(model.faces)};
  end
end

% 16 fusions open at most: the next start refused, naming 'clear', which
% frees them all and says how many; their handles then refused.
function checks = limit_checks(volume)
  korvanel_fuse('clear');
  open = cell(1, 16);
  for k = 1:16
    open{k} = korvanel_fuse('start', volume{:});
  end
  message = '';
  try
    korvanel_fuse('start', volume{:});
  catch failure
    message = failure.message;
  end
  said = evalc('korvanel_fuse(''clear'');');
  after = korvanel_fuse('start', volume{:});
  refused = all(cellfun(@(f) fails(@() korvanel_fuse(f, 'finish')), open));
  freed = korvanel_fuse('clear');
  refused = refused && fails(@() korvanel_fuse(after, 'finish'));
  checks = {sprintf('16 fusions open: the 17th start refused (%s); ''clear'' said "%s", the handles refused', message, ...
                    strtrim(said)), ...
            ~isempty(strfind(message, '16 fusions')) && ~isempty(strfind(message, 'korvanel_fuse(''clear'')')) && ...
            ~isempty(strfind(said, 'fusions freed: 16')) && refused && freed == 1};
end

% Whether f() fails with Korvanel:fuse.
function failed = fails(f)
  failed = false;
  try
    f();
  catch failure
    failed = strcmp(failure.identifier, 'Korvanel:fuse');
  end
end

% Scans of ten pairs of the synthetic room stopped where a Ctrl-C or a
% core short of memory would (tests/octave/interrupting: the n-th call of
% a kind raising an error after the real call, its outputs lost, or
% instead of it): the model 'last' gives (asked again while it fails) has
% the rows of the pairs the core fused and no others, each as a scan of
% that many pairs fuses it, and the mesh of them.  Then 'finish' stopped
% or refused as it meshes leaves f to finish again; and nothing is left
% open.
function checks = interrupted_checks(folder, volume, here)
  % stops; pairs fused; 'last' calls that fail before one gives the model
  cases = {
    {'take', 3, 'after'},                            4, 0, 'a pair''s take, its outcome lost'
    {'send', 4, 'after'},                            4, 0, 'a pair sent, the call not returned'
    {'send', 4, 'instead'},                          3, 0, 'a pair about to be sent'
    {'take', 3, 'after'; 'take', 4, 'after'},        4, 0, 'a take, and another in the clean-up'
    {'mesh', 1, 'after'},                            10, 0, 'the one call meshing'
    {'mesh', 1, 'after'; 'mesh', 2, 'after'},        10, 1, 'the one call meshing, then ''last'' meshing'
    {'mesh', 1, 'instead'},                          10, 0, 'the mesh short of memory'
  };
  [stand_in, back] = use_interrupting_core(here);
  korvanel_fuse_core('stop', {});
  wholes = cell(1, 10);
  for m = unique([cases{:, 2}])
    korvanel_replay(folder, 'pace', 'fast');
    wholes{m} = korvanel_fuse(m, volume{:}, 'quiet', true);
  end
  checks = {};
  for k = 1:size(cases, 1)
    [stops, fused, failing, what] = cases{k, :};
    korvanel_replay(folder, 'pace', 'fast');
    korvanel_fuse_core('stop', stops);
    message = '';
    try
      evalc('korvanel_fuse(10, volume{:}, ''quiet'', true);');
    catch failure
      message = failure.message;
    end
    failed = 0;
    kept = [];
    for attempt = 1:3
      try
        kept = korvanel_fuse('last');
        break;
      catch %#ok<CTCH>
        failed = failed + 1;
      end
    end
    korvanel_fuse_core('stop', {});
    whole = wholes{fused};
    rows = -1;
    if isstruct(kept)
      rows = size(kept.trajectory, 1);
    end
    checks(end + 1, :) = {sprintf('stopped at %s: ''last'' (after %d failed) has %d rows of the %d pairs fused, and their mesh', ...
                                  what, failed, rows, fused), ...
                          isstruct(kept) && failed == failing && isequal(kept.trajectory, whole.trajectory) && ...
                          isequal(kept.lost, whole.lost) && isequal(kept.vertices, whole.vertices) && ...
                          isequal(kept.faces, whole.faces) && isequal(kept.colours, whole.colours) && ...
                          isempty(korvanel_fuse('last'))}; %#ok<AGROW>
    if strcmp(stops{1, 3}, 'instead') && strcmp(stops{1, 1}, 'mesh')
      checks(end + 1, :) = {sprintf('a scan that cannot mesh says so, and that ''last'' has it: "%s"', message), ...
                            ~isempty(strfind(message, 'out of memory for the mesh')) && ...
                            ~isempty(strfind(message, 'korvanel_fuse(''last'')'))}; %#ok<AGROW>
    end
  end

  % 'finish' stopped as it meshes, or short of memory for the mesh: f is
  % still open, and finishing again gives the one call's model.
  for when = {'after', 'instead'}
    korvanel_replay(folder, 'pace', 'fast');
    [d, c] = korvanel(1); %#ok<ASGLU>
    f = korvanel_fuse('start', volume{:});
    for n = 1:4
      [d, c] = korvanel(2);
      f = korvanel_fuse(f, d, c);
    end
    korvanel_fuse_core('stop', {'mesh', 1, when{1}});
    refused = fails(@() korvanel_fuse(f, 'finish'));
    korvanel_fuse_core('stop', {});
    model = [];
    try
      model = korvanel_fuse(f, 'finish');
    catch %#ok<CTCH>
    end
    checks(end + 1, :) = {sprintf('''finish'' %s meshing: refused, f still open, finished again to the one call''s model', ...
                                  ifelse_text(strcmp(when{1}, 'after'), 'stopped as it was', 'short of memory for')), ...
                          refused && isstruct(model) && isequal(model.trajectory, wholes{4}.trajectory) && ...
                          isequal(model.vertices, wholes{4}.vertices) && isequal(model.faces, wholes{4}.faces)}; %#ok<AGROW>
  end
  cd(back);
  rmpath(stand_in);
  remove_folder(stand_in);
  left = korvanel_fuse('clear');
  checks(end + 1, :) = {sprintf('the stopped scans and finishes leave no fusion open (%d freed by ''clear'')', left), left == 0};
end

% The recording's colour images from pair 11 on removed once it is chosen: the
% scan ends with the ten pairs there were, and warns why, with the
% replay's problem.
function checks = vanishing_checks(folder, volume)
  copy = tempname();
  copyfile(folder, copy);
  korvanel_replay(copy, 'pace', 'fast');
  files = dir(fullfile(copy, 'rgb', '*.png'));
  names = sort({files.name});
  for k = 11:numel(names)
    delete(fullfile(copy, 'rgb', names{k}));
  end
  lastwarn('');
  model = korvanel_fuse(30, volume{:}, 'quiet', true);
  [message, identifier] = lastwarn();
  korvanel_replay([]);
  remove_folder(copy);
  checks = {sprintf('images gone part way: %d pairs fed, warned (%s) "%s"', ...
                    size(model.trajectory, 1) + numel(model.lost), identifier, message), ...
            size(model.trajectory, 1) == 10 && strcmp(identifier, 'Korvanel:fuseReplay') && ...
            ~isempty(strfind(message, sprintf('%d of the recording''s pairs', numel(names) - 10))) && ...
            ~isempty(strfind(message, 'cannot be opened'))};
end

% Why pairs were lost, said as the scan goes: the last pairs of a replay
% without depth lost for too few readings, in the model and on the
% progress line's last (lines, as the output is no terminal here).  A
% replay that gives no pair at all says so, and leaves no fusion open and
% nothing for 'last'.
function checks = why_checks(folder, volume)
  copy = tempname();
  copyfile(folder, copy);
  files = dir(fullfile(copy, 'sensor-depth', '*.png'));
  names = sort({files.name});
  for k = numel(names) - 2:numel(names)
    imwrite(zeros(480, 640, 'uint16'), fullfile(copy, 'sensor-depth', names{k}));
  end
  korvanel_replay(copy, 'pace', 'fast');
  said = evalc('model = korvanel_fuse(numel(names), volume{:}, ''view'', false);');
  lines = strsplit(strtrim(said), sprintf('\n'));
  checks = {sprintf('the last 3 pairs without depth lost (%s: %s), the progress line''s last "%s"', ...
                    mat2str(model.lost), strjoin(model.why, ', '), lines{end}), ...
            isequal(model.lost, numel(names) - 2:numel(names)) && ...
            isequal(model.why, repmat({'too few readings'}, 1, 3)) && ...
            ~isempty(regexp(lines{end}, '^korvanel_fuse: \d+ fused, 3 lost, .*; lost: too few readings$', 'once'))};
  open_before = korvanel_fuse('clear'); %#ok<NASGU>
  korvanel_replay(copy, 'pace', 'fast');
  delete(fullfile(copy, 'rgb', '*.png'));
  message = '';
  identifier = '';
  try
    korvanel_fuse(10, volume{:}, 'view', false, 'quiet', true);
  catch failure
    message = failure.message;
    identifier = failure.identifier;
  end
  korvanel_replay([]);
  remove_folder(copy);
  checks(end + 1, :) = {sprintf('a replay that gives no pair: %s "%s"', identifier, message), ...
                        strcmp(identifier, 'Korvanel:fuse') && ...
                        strncmp(message, 'no frames came from the sensor: ', 32) && ...
                        ~isempty(strfind(message, 'cannot be opened')) && ...
                        korvanel_fuse('clear') == 0 && isempty(korvanel_fuse('last'))};
end

% Scans that record as they go: the synthetic room replayed (a moving
% camera, every pair fused) and a live sensor that drops frames (pairs
% without depth, lost; captures without either, not pairs).  Each
% recording lists every pair fed and replays to the scan's model, bit for
% bit; a folder that is not empty is refused before anything starts,
% leaving it and the fusions as they were.
function checks = record_checks(folder, volume, here)
  kept = tempname();
  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(40, volume{:}, 'quiet', true, 'record', kept);
  checks = replayed_check('the room replayed', model, kept, volume);
  [sensor, back] = use_dropping_sensor(here);
  dropped = tempname();
  live = korvanel_fuse(40, volume{:}, 'quiet', true, 'record', dropped);
  cd(back);
  rmpath(sensor);
  clear('korvanel');
  remove_folder(sensor);
  checks(end + 1, :) = replayed_check('a sensor that drops frames', live, dropped, volume);

  busy = tempname();
  mkdir(busy);
  fid = fopen(fullfile(busy, 'notes.txt'), 'w');
  fclose(fid);
  korvanel_fuse('clear');
  refused = '';
  try
    korvanel_fuse(5, volume{:}, 'quiet', true, 'record', busy);
  catch failure
    refused = failure.identifier;
  end
  listed = dir(busy);
  checks(end + 1, :) = {sprintf('record into a folder not empty: refused (%s), the folder as it was, no fusion left', ...
                                refused), ...
                        strcmp(refused, 'Korvanel:fuse') && numel(listed) == 3 && korvanel_fuse('clear') == 0 && ...
                        isempty(korvanel_fuse('last'))};
  remove_folder(busy);
end

function check = replayed_check(what, model, kept, volume)
  fed = size(model.trajectory, 1) + numel(model.lost);
  fid = fopen(fullfile(kept, 'associations.txt'), 'r');
  listed = sum(fread(fid, Inf, 'uint8=>char') == char(10));
  fclose(fid);
  korvanel_replay(kept, 'pace', 'fast');
  again = korvanel_fuse(fed + 10, volume{:}, 'quiet', true);
  korvanel_replay([]);
  remove_folder(kept);
  fields = {'vertices', 'faces', 'colours', 'trajectory', 'lost', 'relocalised'};
  same = true;
  for k = 1:numel(fields)
    same = same && isequal(model.(fields{k}), again.(fields{k}));
  end
  check = {sprintf(['recorded while scanning %s: %d pairs listed of %d fed (%d lost); replayed, the scan''s ' ...
                    'model bit for bit'], what, listed, fed, numel(model.lost)), listed == fed && fed > 0 && same};
end

% Poses from a trajectory file, by each pair's time: the room's truth as a
% file of two near around each pair (10 ms before, 15 after, apart in
% place and turn so that only linear and slerp interpolation give the
% truth back) fuses to the truth (within what times of 1e9 s, 0.2 us
% apart in a double, leave of the 25 ms between near); a pair past the file's end, or in a gap
% of more than 20 ms, is refused naming its time, the pairs before kept.
function checks = pose_file_checks(folder, volume, truth)
  n = 20;
  near = truth(1:n, :);
  step = [0.02 -0.01 0.03];
  axis = [0.6 0 0.8];
  angle = 0.05;
  turn = @(a) repmat([sin(a / 2) * axis, cos(a / 2)], n, 1);
  before = [near(:, 1) - 0.010, near(:, 2:4) - 0.4 * repmat(step, n, 1), quaternion_product(near(:, 5:8), turn(-0.4 * angle))];
  after = [near(:, 1) + 0.015, near(:, 2:4) + 0.6 * repmat(step, n, 1), quaternion_product(near(:, 5:8), turn(0.6 * angle))];
  spread = reshape([before, after].', 8, []).';
  file = fullfile(folder, 'spread.txt');
  write_poses(file, spread);
  korvanel_replay(folder, 'pace', 'fast');
  given = korvanel_fuse(n, volume{:}, 'quiet', true, 'poses', file);
  e = korvanel_trajectory_error(given, truth);
  q = given.trajectory(:, 5:8);
  q = q .* repmat(sign(sum(q .* near(:, 5:8), 2)), 1, 4);
  checks = {sprintf(['poses from a file around each pair: the truth back (%.1g m, %.1g off in rotation), ' ...
                     'ATE %.1g m'], max(max(abs(given.trajectory(:, 1:4) - near(:, 1:4)))), ...
                    max(max(abs(q - near(:, 5:8)))), e.ate.rmse), ...
            isequal(given.trajectory(:, 1), near(:, 1)) && max(max(abs(given.trajectory(:, 2:4) - near(:, 2:4)))) < 1e-6 && ...
            max(max(abs(q - near(:, 5:8)))) < 1e-6 && e.ate.rmse < 1e-6 && isempty(given.lost)};
  % Past the end: the file's first 10 pairs; a gap: pair 4's near 25 ms off.
  gap = spread;
  gap(7:8, 1) = near(4, 1) + [-0.025; 0.025];
  cases = {'past the file''s end', spread(1:20, :), 11
           'in a gap of 50 ms', gap, 4};
  for k = 1:size(cases, 1)
    write_poses(file, cases{k, 2});
    korvanel_replay(folder, 'pace', 'fast');
    message = '';
    try
      korvanel_fuse(n, volume{:}, 'quiet', true, 'poses', file);
    catch failure
      message = failure.message;
    end
    kept = evalc('last = korvanel_fuse(''last'');'); %#ok<NASGU>
    at = cases{k, 3};
    checks(end + 1, :) = {sprintf('a pair %s refused naming its time (%s); the %d before it kept', cases{k, 1}, ...
                                  message, size(last.trajectory, 1)), ...
                          ~isempty(strfind(message, sprintf('pair at %.6f', near(at, 1)))) && ...
                          size(last.trajectory, 1) == at - 1};
  end
  delete(file);
end

function write_poses(file, values)
  fid = fopen(file, 'w');
  fprintf(fid, '# timestamp tx ty tz qx qy qz qw\n');
  fprintf(fid, '%.6f %.17g %.17g %.17g %.17g %.17g %.17g %.17g\n', values.');
  fclose(fid);
end

% Quaternion products a * b, near qx qy qz qw.
function q = quaternion_product(a, b)
  v = a(:, 1:3);
  w = a(:, 4);
  u = b(:, 1:3);
  z = b(:, 4);
  q = [repmat(w, 1, 3) .* u + repmat(z, 1, 3) .* v + cross(v, u, 2), w .* z - sum(v .* u, 2)];
end
