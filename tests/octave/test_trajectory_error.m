function failures = test_trajectory_error()
% TEST_TRAJECTORY_ERROR  korvanel_trajectory_error against the benchmark's
% computation done on its own in numpy (trajectory_reference.py), both
% reading the same files: a truth at 100 Hz with a real sequence's stamps,
% and trajectories at the sensor's uneven 30 Hz that drift, shake, lose
% pairs, run late (rows competing for the same truth row) or never move.
% Then the help's example as written.  (The hand-made cases are the
% function's own %!test blocks; bad calls, the helper error cases.)
  here = fileparts(mfilename('fullpath'));
  python = getenv('KORVANEL_TEST_PYTHON');
  folder = tempname();
  mkdir(folder);
  truth_file = fullfile(folder, 'groundtruth.txt');
  t = (0:999).' / 100;
  truth = [1305031225.9334 + t, 1.3 + 0.4 * sin(1.1 * t), 0.6 + 0.2 * cos(0.7 * t), 1.6 - 0.05 * t, ...
           axis_angle([sin(0.9 * t), cos(1.3 * t), 0.4 + 0 * t], 0.8 * sin(1.7 * t))];
  write_rows(truth_file, '%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n', truth, ...
             sprintf('# ground truth trajectory\n# timestamp tx ty tz qx qy qz qw\n'));
  truth = read_rows(truth_file);

  % The sensor's stamps: 30 Hz, a few milliseconds uneven.
  k = (0:290).';
  stamps = truth(1, 1) + 0.2 + k / 30 + 0.004 * sin(7 * k);
  on_path = interpolate(truth, stamps);
  shake = 0.004 * [sin(3 * k), cos(5 * k), sin(11 * k)];
  drift = [0.003 * k / 30, zeros(numel(k), 2)];
  cases = {
    'the truth at the sensor''s stamps', on_path
    'shaken by 4 mm and drifting 3 mm/s', [on_path(:, 1), on_path(:, 2:4) + shake + drift, on_path(:, 5:8)]
    'turned a little more each pair', [on_path(:, 1:4), compose(on_path(:, 5:8), axis_angle(repmat([0 0 1], numel(k), 1), 0.002 * k))]
    'a fifth of the pairs lost, 12 ms late', drop_every(5, [on_path(:, 1) + 0.012, on_path(:, 2:4) + shake, on_path(:, 5:8)])
    'a camera that never moved', [stamps, zeros(numel(k), 6), ones(numel(k), 1)]
  };
  checks = {};
  for c = 1:size(cases, 1)
    file = fullfile(folder, sprintf('trajectory%d.txt', c));
    write_rows(file, '%.6f %.9f %.9f %.9f %.9f %.9f %.9f %.9f\n', cases{c, 2}, '');
    [status, output] = system(sprintf('%s %s %s %s', python, fullfile(here, 'trajectory_reference.py'), ...
                                      truth_file, file));
    reference = parse_figures(output);
    e = korvanel_trajectory_error(read_rows(file), truth_file);
    got = [e.ate.associated, e.ate.rmse, e.ate.mean, e.ate.median, e.ate.max, ...
           e.rpe.pairs, e.rpe.translation, e.rpe.rotation];
    ok = status == 0 && numel(reference) == 8 && ...
         isequal(got([1 6]), reference([1 6])) && all(abs(got - reference) <= 1e-9 * max(1, abs(reference)));
    checks(end + 1, :) = {sprintf('%s: ATE %.2f mm over %d, RPE %.2f mm %.3f deg over %d, as the reference (%s)', ...
                                  cases{c, 1}, 1000 * e.ate.rmse, e.ate.associated, 1000 * e.rpe.translation, ...
                                  e.rpe.rotation, e.rpe.pairs, strtrim(output)), ok}; %#ok<AGROW>
  end
  checks(end + 1, :) = {'the help''s example runs as written', help_example_runs('korvanel_trajectory_error')};
  remove_folder(folder);
  failures = report_checks(checks);
end

function write_rows(name, format, rows, header)
  fid = fopen(name, 'w');
  fprintf(fid, '%s', header);
  fprintf(fid, format, rows.');
  fclose(fid);
end

function rows = read_rows(name)
  fid = fopen(name, 'r');
  columns = textscan(fid, '%f %f %f %f %f %f %f %f', 'CommentStyle', '#');
  fclose(fid);
  rows = [columns{:}];
end

% Quaternions (qx qy qz qw rows) of turns by ANGLE about each row's AXIS.
function q = axis_angle(axis, angle)
  axis = axis ./ repmat(sqrt(sum(axis .^ 2, 2)), 1, 3);
  q = [axis .* repmat(sin(angle / 2), 1, 3), cos(angle / 2)];
end

% Each row's quaternion product p q.
function r = compose(p, q)
  pv = p(:, 1:3);
  qv = q(:, 1:3);
  r = [repmat(p(:, 4), 1, 3) .* qv + repmat(q(:, 4), 1, 3) .* pv + cross(pv, qv, 2), ...
       p(:, 4) .* q(:, 4) - sum(pv .* qv, 2)];
end

% The truth's poses at STAMPS: positions and quaternions interpolated
% linearly (the quaternions renormalised), near enough for a path sampled
% at 100 Hz.
function rows = interpolate(truth, stamps)
  values = interp1(truth(:, 1), truth(:, 2:8), stamps);
  values(:, 4:7) = values(:, 4:7) ./ repmat(sqrt(sum(values(:, 4:7) .^ 2, 2)), 1, 4);
  rows = [stamps, values];
end

function rows = drop_every(n, rows)
  rows(n:n:end, :) = [];
end

% "name value" lines in the reference's order: ate.associated, ate.rmse,
% ate.mean, ate.median, ate.max, rpe.pairs, rpe.translation, rpe.rotation.
function values = parse_figures(output)
  names = {'ate.associated', 'ate.rmse', 'ate.mean', 'ate.median', 'ate.max', 'rpe.pairs', 'rpe.translation', ...
           'rpe.rotation'};
  values = NaN(1, numel(names));
  lines = strsplit(strtrim(output), sprintf('\n'));
  for i = 1:numel(lines)
    parts = strsplit(strtrim(lines{i}), ' ');
    where = find(strcmp(parts{1}, names));
    if numel(parts) == 2 && ~isempty(where)
      values(where) = str2double(parts{2});
    end
  end
end
