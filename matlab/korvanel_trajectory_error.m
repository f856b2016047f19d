function e = korvanel_trajectory_error(trajectory, groundtruth)
%KORVANEL_TRAJECTORY_ERROR A trajectory's error against ground truth, as the TUM RGB-D benchmark measures it.
%
%   e = korvanel_trajectory_error(trajectory, groundtruth) compares
%   TRAJECTORY, K x 8 rows of timestamp tx ty tz qx qy qz qw (the camera's
%   pose, camera to world: korvanel_fuse's model.trajectory, or the model
%   itself), with GROUNDTRUTH, a file in the same form (the benchmark's
%   groundtruth.txt, or korvanel_synthetic_room's; lines starting with #
%   are comments; values apart by spaces, tabs or commas) or such an array.
%   It gives the benchmark's two figures, computed as its own tools
%   (evaluate_ate and evaluate_rpe) compute them:
%
%     e.ate  absolute trajectory error: each trajectory row is paired with
%            the ground-truth row nearest it in time, if less than 0.02 s
%            away (the closest pairs first, each row in one pair at most);
%            the paired positions are rigidly aligned (the rotation and
%            shift, no scale, that bring the trajectory's nearest the
%            truth's in the least-squares sense: Horn's closed form); then
%            the distance left at each pair, in metres:
%              rmse, mean, median, max  of those distances (NaN if none)
%              associated               the number of pairs
%              alignment                4 x 4, the rigid motion applied to
%                                       the trajectory's positions
%     e.rpe  relative pose error over 1 s (evaluate_rpe with --fixed_delta,
%            --delta 1): for each trajectory row, the row whose stamp is
%            nearest its own plus 1 s, unless that is the last row; each
%            pose of the pair looked up at the ground-truth stamp nearest
%            it, the pair dropped if either is further away than twice the
%            truth's median interval; the error is the motion between the
%            two trajectory poses set against the truth's between theirs:
%              translation  root mean square of its length, metres
%              rotation     root mean square of its angle, degrees
%              pairs        the number of pairs (NaN figures if none)
%
%   ATE measures the whole path's shape (a drift anywhere shows); RPE, its
%   drift over a second, whatever came before.  A trajectory moved and
%   turned as a whole (in another world frame) has the same figures.  Rows
%   with the same stamp count once, the last of them, as the tools read a
%   file; they are in any order.  Unlike evaluate_rpe, which takes 10000
%   pairs at random when there are more, every pair is used.
%
%   Errors have the identifier Korvanel:trajectoryError.
%
%   Example: the synthetic room's first two seconds, scanned at 2 cm and
%   measured against its ground truth, beside a camera that never moved.
%     folder = tempname();
%     korvanel_synthetic_room(folder, 2);
%     truth = fullfile(folder, 'groundtruth.txt');
%     korvanel_replay(folder, 'pace', 'fast');
%     model = korvanel_fuse(60, 'voxel', 0.02, 'quiet', true);
%     korvanel_replay([]);
%     e = korvanel_trajectory_error(model, truth);
%     fprintf('scanned: ATE %.1f mm over %d pairs, RPE %.1f mm %.2f deg\n', ...
%             1000 * e.ate.rmse, e.ate.associated, 1000 * e.rpe.translation, e.rpe.rotation);
%     still = model.trajectory;
%     still(:, 2:8) = repmat([0 0 0 0 0 0 1], size(still, 1), 1);
%     e = korvanel_trajectory_error(still, truth);
%     fprintf('never moved: ATE %.1f mm\n', 1000 * e.ate.rmse);
%
%   See also korvanel_fuse, korvanel_synthetic_room, korvanel_replay.
  if nargin ~= 2
    error('Korvanel:trajectoryError', ...
          'korvanel_trajectory_error takes (trajectory, groundtruth): K x 8 rows, or a model; a file name or K x 8 rows.');
  end
  if isstruct(trajectory) && isscalar(trajectory) && isfield(trajectory, 'trajectory')
    trajectory = trajectory.trajectory;
  end
  estimate = pose_rows(trajectory, 'trajectory');
  if ischar(groundtruth) || (isa(groundtruth, 'string') && isscalar(groundtruth))
    name = korvanel_name_input(groundtruth, 'the ground truth''s file name', 'Korvanel:trajectoryError');
    truth = pose_rows(korvanel_read_poses(name, 'Korvanel:trajectoryError'), 'groundtruth');
  else
    truth = pose_rows(groundtruth, 'groundtruth');
  end
  e = struct('ate', absolute_error(estimate, truth), 'rpe', relative_error(estimate, truth));
end

% K x 8 rows checked, a row a stamp (the last of each stamp), by stamp.
function poses = pose_rows(poses, what)
  if ~isnumeric(poses) || ~isreal(poses) || ndims(poses) ~= 2 || (size(poses, 2) ~= 8 && ~isempty(poses))
    error('Korvanel:trajectoryError', ...
          '%s must be K x 8 real rows of timestamp tx ty tz qx qy qz qw.', what);
  end
  poses = reshape(full(double(poses)), [], 8);
  bad = find(~all(isfinite(poses), 2), 1);
  if ~isempty(bad)
    error('Korvanel:trajectoryError', '%s row %d is not finite.', what, bad);
  end
  bad = find(sum(poses(:, 5:8) .^ 2, 2) < 1e-12, 1);
  if ~isempty(bad)
    error('Korvanel:trajectoryError', '%s row %d has a quaternion of no length.', what, bad);
  end
  [unused, last] = unique(poses(:, 1), 'last'); %#ok<ASGLU>
  poses = poses(last, :);
end

function ate = absolute_error(estimate, truth)
  [a, b] = associate(truth(:, 1), estimate(:, 1), 0.02);
  ate = struct('rmse', NaN, 'mean', NaN, 'median', NaN, 'max', NaN, 'associated', numel(a), 'alignment', eye(4));
  if isempty(a)
    return;
  end
  data = truth(a, 2:4).';
  model = estimate(b, 2:4).';
  n = numel(a);
  centre_model = sum(model, 2) / n;
  centre_data = sum(data, 2) / n;
  w = (model - repmat(centre_model, 1, n)) * (data - repmat(centre_data, 1, n)).';
  [u, unused, v] = svd(w.'); %#ok<ASGLU>
  s = eye(3);
  if det(u) * det(v) < 0
    s(3, 3) = -1;
  end
  rotation = u * s * v.';
  shift = centre_data - rotation * centre_model;
  left = rotation * model + repmat(shift, 1, n) - data;
  distance = sqrt(sum(left .^ 2, 1));
  ate.rmse = sqrt(sum(distance .^ 2) / n);
  ate.mean = sum(distance) / n;
  ate.median = median(distance);
  ate.max = max(distance);
  ate.alignment = [rotation, shift; 0 0 0 1];
end

% The benchmark's pairing by time: every pair of stamps less than WITHIN
% apart, taken closest first (ties by the first stamp, then the second),
% each stamp in one pair at most.  Returns the rows of both, by FIRST's.
function [a, b] = associate(first, second, within)
  % A superset of the candidates from each sorted list's window, then the
  % exact test as the tools make it.
  lo = count_at_most(first, second - 2 * within) + 1;
  hi = count_at_most(first, second + 2 * within);
  span = max(hi - lo + 1, 0);
  total = sum(span);
  a = zeros(0, 1);
  b = zeros(0, 1);
  if total == 0
    return;
  end
  % Candidate k belongs to second's row j(k) and is first's row i(k).
  having = find(span > 0);
  starts = cumsum([1; span(having(1:end - 1))]);
  owner = zeros(total, 1);
  owner(starts) = 1;
  owner = cumsum(owner);
  j = having(owner);
  i = lo(j) + (1:total).' - starts(owner);
  gap = abs(first(i) - second(j));
  near = gap < within;
  candidates = sortrows([gap(near), first(i(near)), second(j(near)), i(near), j(near)], [1 2 3]);
  used_first = false(numel(first), 1);
  used_second = false(numel(second), 1);
  taken = false(size(candidates, 1), 1);
  for k = 1:size(candidates, 1)
    p = candidates(k, 4);
    q = candidates(k, 5);
    if ~used_first(p) && ~used_second(q)
      used_first(p) = true;
      used_second(q) = true;
      taken(k) = true;
    end
  end
  pairs = sortrows(candidates(taken, 4:5));
  a = pairs(:, 1);
  b = pairs(:, 2);
end

% For each of VALUES, how many of the sorted SORTED are at most it.
function n = count_at_most(sorted, values)
  [unused, order] = sort([sorted; values]); %#ok<ASGLU>
  is_value = order > numel(sorted);
  below = cumsum(~is_value);
  n = zeros(numel(values), 1);
  n(order(is_value) - numel(sorted)) = below(is_value);
end

function rpe = relative_error(estimate, truth)
  rpe = struct('translation', NaN, 'rotation', NaN, 'pairs', 0);
  n = size(estimate, 1);
  if n < 2 || isempty(truth)
    return;
  end
  stamps = estimate(:, 1);
  later = nearest_index(stamps, stamps + 1);
  from = find(later ~= n);
  to = later(from);
  gt_from = nearest_index(truth(:, 1), stamps(from));
  gt_to = nearest_index(truth(:, 1), stamps(to));
  limit = 2 * median(diff(truth(:, 1)));
  kept = ~(abs(truth(gt_from, 1) - stamps(from)) > limit | abs(truth(gt_to, 1) - stamps(to)) > limit);
  [step_r, step_t] = relative_motion(estimate(from(kept), :), estimate(to(kept), :));
  [truth_r, truth_t] = relative_motion(truth(gt_from(kept), :), truth(gt_to(kept), :));
  if isempty(step_t)
    return;
  end
  % The error motion inv(step) * truth's step: its shift is the shifts'
  % difference turned by the step's rotation, which keeps its length.
  moved = sqrt(sum((truth_t - step_t) .^ 2, 2));
  cosine = (sum(step_r .* truth_r, 2) - 1) / 2;
  turned = acos(min(1, max(-1, cosine)));
  rpe.translation = sqrt(sum(moved .^ 2) / numel(moved));
  rpe.rotation = sqrt(sum(turned .^ 2) / numel(turned)) * 180 / pi;
  rpe.pairs = numel(moved);
end

% The motion inv(pose1) * pose0 of each pair of rows: its rotation as N x 9
% (column by column) and its shift, N x 3.
function [r, t] = relative_motion(from_rows, to_rows)
  r0 = rotations(from_rows(:, 5:8));
  r1 = rotations(to_rows(:, 5:8));
  r = zeros(size(r0));
  for row = 1:3
    for column = 1:3
      r(:, row + 3 * (column - 1)) = sum(r1(:, (1:3) + 3 * (row - 1)) .* r0(:, (1:3) + 3 * (column - 1)), 2);
    end
  end
  d = from_rows(:, 2:4) - to_rows(:, 2:4);
  t = [sum(r1(:, 1:3) .* d, 2), sum(r1(:, 4:6) .* d, 2), sum(r1(:, 7:9) .* d, 2)];
end

% Rotation matrices of the quaternions (qx qy qz qw rows, normalised), N x 9
% column by column.
function r = rotations(q)
  q = q ./ repmat(sqrt(sum(q .^ 2, 2)), 1, 4);
  x = q(:, 1);
  y = q(:, 2);
  z = q(:, 3);
  w = q(:, 4);
  r = [1 - 2 * (y .^ 2 + z .^ 2), 2 * (x .* y + z .* w), 2 * (x .* z - y .* w), ...
       2 * (x .* y - z .* w), 1 - 2 * (x .^ 2 + z .^ 2), 2 * (y .* z + x .* w), ...
       2 * (x .* z + y .* w), 2 * (y .* z - x .* w), 1 - 2 * (x .^ 2 + y .^ 2)];
end

% For each of VALUES, the index into the sorted STAMPS the benchmark's
% tools take as nearest: their bisection, which keeps the closest stamp it
% passes (the first of two as close), run for every value at once.
function best = nearest_index(stamps, values)
  values = values(:);
  low = zeros(size(values));
  high = numel(stamps) * ones(size(values));
  best = zeros(size(values));
  gap = abs(stamps(1) - values);
  active = low < high;
  while any(active)
    middle = floor((low + high) / 2);
    here = stamps(min(middle, numel(stamps) - 1) + 1);
    closer = active & abs(here - values) < gap;
    gap(closer) = abs(here(closer) - values(closer));
    best(closer) = middle(closer);
    exact = active & here == values;
    best(exact) = middle(exact);
    above = active & ~exact & here > values;
    high(above) = middle(above);
    below = active & ~exact & ~above;
    low(below) = middle(below) + 1;
    active = active & ~exact & low < high;
  end
  best = best + 1;
end

%!shared truth, q, estimate
%! % A truth at 100 Hz for 3 s, moving and turning about a changing axis;
%! % the trajectory at 30 Hz on the same path.
%! t = (0:300).' / 100;
%! half = 0.4 * [sin(t), cos(2 * t), 0.5 * t] / 2;
%! angle = sqrt(sum(half .^ 2, 2));
%! q = [half ./ repmat(angle, 1, 3) .* repmat(sin(angle), 1, 3), cos(angle)];
%! truth = [1305031225 + t, sin(t), 0.5 * cos(2 * t), 0.3 * t, q];
%! estimate = truth(1:3:end, :);
%!test
%! % Each case: {what, trajectory, truth, ATE rmse, mean, median, max,
%! % associated, RPE m, RPE deg, RPE pairs}; NaN: not checked.  RPE looks
%! % each stamp up within twice the truth's interval, not 20 ms.
%! still = [truth(1:10:end, 1), zeros(31, 6), ones(31, 1)];
%! moving = [truth(:, 1), 0.05 * (truth(:, 1) - truth(1, 1)), zeros(301, 5), ones(301, 1)];
%! spin = 10 * pi / 180 * (truth(:, 1) - truth(1, 1)) / 2;
%! turning = [truth(:, 1), zeros(301, 3), zeros(301, 2), sin(spin), cos(spin)];
%! corners = [1 + (0:7).' / 10, dec2bin(0:7) - '0' - 0.5, zeros(8, 3), ones(8, 1)];
%! signs = prod(sign(corners(:, 2:4)), 2);
%! shaken = corners;
%! shaken(:, 4) = shaken(:, 4) + 0.02 * signs;
%! % The trajectory in another world frame: turned 90 degrees about x, moved.
%! turn = [1 0 0; 0 0 -1; 0 1 0];
%! other = estimate;
%! other(:, 2:4) = estimate(:, 2:4) * turn.' + repmat([2 -1 0.5], size(estimate, 1), 1);
%! p = q(1:3:end, :);
%! other(:, 5:8) = sqrt(0.5) * [p(:, 1:3) + p(:, 4) * [1 0 0] + [zeros(101, 1), -p(:, 3), p(:, 2)], p(:, 4) - p(:, 1)];
%! slow = truth(1:10:end, :);
%! late = @(s) [slow(:, 1) + s, slow(:, 2:8)];
%! cases = {
%!   'the truth itself',                     estimate, truth,    0, 0, 0, 0, 101,   0, 0, 67
%!   'the truth in another world frame',     other,    truth,    0, 0, 0, 0, 101,   0, 0, 67
%!   'eight corners, each 2 cm off',         shaken,   corners,  0.02, 0.02, 0.02, 0.02, 8, NaN, NaN, 0
%!   'stamps 19 ms late: all associated',    late(0.019), slow,   0, 0, 0, 0, 31, 0, 0, 20
%!   'stamps 21 ms late: none associated',   late(0.021), slow,   NaN, NaN, NaN, NaN, 0, 0, 0, 20
%!   'a still camera, the truth 5 cm/s',     still,    moving,   NaN, NaN, NaN, NaN, 31, 0.05, 0, 20
%!   'a still camera, the truth 10 deg/s',   still,    turning,  0, 0, 0, 0, 31, 0, 10, 20
%! };
%! for k = 1:size(cases, 1)
%!   e = korvanel_trajectory_error(cases{k, 2}, cases{k, 3});
%!   got = [e.ate.rmse, e.ate.mean, e.ate.median, e.ate.max, e.ate.associated, ...
%!          e.rpe.translation, e.rpe.rotation, e.rpe.pairs];
%!   wanted = [cases{k, 4:11}];
%!   known = ~isnan(wanted);
%!   assert(got(known), wanted(known), 1e-6);
%! end
%!test
%! % Greedy pairing: two rows 5 and 12 ms from the one truth row near them
%! % share it, the closer first; the other pairs with nothing.
%! t = [0; 1];
%! rows = @(s) [s, zeros(numel(s), 6), ones(numel(s), 1)];
%! e = korvanel_trajectory_error(rows([0.012; 0.005]), rows(t));
%! assert(e.ate.associated, 1);
%! % Closest first, not the most pairs: A (17 ms from X, 18 from Y) takes X
%! % from B (19 ms from X alone), and Y is left.  One pair, A's to X.
%! a = [0.017, 0 0 5, 0 0 0 1];
%! b = [-0.019, 0 0 7, 0 0 0 1];
%! x = [0, 0 0 0, 0 0 0 1];
%! y = [0.035, 1 0 0, 0 0 0 1];
%! e = korvanel_trajectory_error([a; b], [x; y]);
%! assert(e.ate.associated, 1);
%! assert(e.ate.alignment(1:3, 4), [0; 0; -5]);
%!test
%! % The last of rows with one stamp counts; the order does not.
%! shuffled = estimate([end:-1:1, 5], :);
%! shuffled(end, 2) = shuffled(end, 2) + 1;
%! e = korvanel_trajectory_error(shuffled, truth);
%! assert(e.ate.associated, 101);
%! assert(e.ate.max > 0.1);
%! e = korvanel_trajectory_error(shuffled(1:end - 1, :), truth);
%! assert(e.ate.rmse < 1e-9);
%!test
%! % The file as the benchmark writes it, and with commas, tabs, CRLF and
%! % no last newline, reads as the array does.
%! name = tempname();
%! texts = {sprintf('# ground truth trajectory\n# timestamp tx ty tz qx qy qz qw\n%s', sprintf('%.4f %.4f %.4f %.4f %.4f %.4f %.4f %.4f\n', truth.')), ...
%!          strrep(strrep(sprintf('#\r\n%s', sprintf('%.4f,%.4f\t%.4f %.4f  %.4f %.4f %.4f %.4f\r\n', truth.')), '#', '# a, b'), sprintf('\r\n'), sprintf('\r\n'))};
%! texts{2} = texts{2}(1:end - 2);
%! wanted = korvanel_trajectory_error(estimate, round(truth * 1e4) / 1e4);
%! for k = 1:numel(texts)
%!   fid = fopen(name, 'w');
%!   fwrite(fid, texts{k});
%!   fclose(fid);
%!   assert(korvanel_trajectory_error(estimate, name), wanted);
%! end
%! fid = fopen(name, 'w');
%! fprintf(fid, '1 0 0 0 0 0 0 1\n2 0 0 0 0 0 1\n');
%! fclose(fid);
%! fail('korvanel_trajectory_error(estimate, name)', 'line 2 of');
%! fid = fopen(name, 'w');
%! fprintf(fid, '1 0 0 0 0 0 0 1\n2 0 0 0 x 0 0 1\n');
%! fclose(fid);
%! fail('korvanel_trajectory_error(estimate, name)', 'not a number');
%! delete(name);
