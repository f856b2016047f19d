function [ate, rpe] = trajectory_error(trajectory, groundtruth)
% TRAJECTORY_ERROR  The TUM RGB-D benchmark's two figures for TRAJECTORY
% (K x 8 rows, timestamp tx ty tz qx qy qz qw, as korvanel_fuse returns)
% against GROUNDTRUTH (a groundtruth.txt's name, or its rows), as the
% benchmark's evaluate_ate and evaluate_rpe compute them.
%
% ate: struct with rmse, mean, median, max (metres) and pairs: positions
% associated by timestamp (of all pairs of stamps less than 20 ms apart,
% the closest first, each stamp in one pair at most), the trajectory
% rigidly aligned to the truth (rotation and translation, no scale; Horn's
% closed form as Umeyama states it), the distances left.
% rpe: struct with translation (metres) and rotation (degrees), the root
% mean square of the relative pose error over 1 s: for each pose i, the
% pose j nearest 1 s later, the motion from i to j against the truth's
% between the truth's poses nearest in time (both within 20 ms), and pairs.
%
%   ate = trajectory_error([0 0 0 0 0 0 0 1; 1 0 0 0 0 0 0 1], ...
%                          [0 0 0 0 0 0 0 1; 1 0 0 0 0 0 0 1]);
  if ischar(groundtruth)
    groundtruth = read_rows(groundtruth);
  end
  most = 0.02;
  [a, b] = associate(trajectory(:, 1), groundtruth(:, 1), most);
  p = trajectory(a, 2:4)';
  q = groundtruth(b, 2:4)';
  pm = mean(p, 2);
  qm = mean(q, 2);
  [u, s, v] = svd((q - repmat(qm, 1, size(q, 2))) * (p - repmat(pm, 1, size(p, 2)))');
  d = eye(3);
  if det(u) * det(v) < 0
    d(3, 3) = -1;
  end
  r = u * d * v';
  t = qm - r * pm;
  e = sqrt(sum((r * p + repmat(t, 1, size(p, 2)) - q) .^ 2, 1));
  ate = struct('rmse', sqrt(mean(e .^ 2)), 'mean', mean(e), 'median', median(e), 'max', max(e), ...
               'pairs', numel(a));
  % Relative pose error over 1 s.
  stamps = trajectory(:, 1);
  trans = [];
  rot = [];
  for i = 1:size(trajectory, 1)
    [dj, j] = min(abs(stamps - (stamps(i) + 1)));
    [di, gi] = min(abs(groundtruth(:, 1) - stamps(i)));
    [dk, gj] = min(abs(groundtruth(:, 1) - stamps(j)));
    if stamps(j) <= stamps(i) || di > most || dk > most
      continue;
    end
    est = pose_of(trajectory(i, :)) \ pose_of(trajectory(j, :));
    truth = pose_of(groundtruth(gi, :)) \ pose_of(groundtruth(gj, :));
    err = truth \ est;
    trans(end + 1) = norm(err(1:3, 4)); %#ok<AGROW>
    r = err(1:3, 1:3);
    rot(end + 1) = atan2(norm([r(3, 2) - r(2, 3), r(1, 3) - r(3, 1), r(2, 1) - r(1, 2)]) / 2, (trace(r) - 1) / 2); %#ok<AGROW>
  end
  rpe = struct('translation', sqrt(mean(trans .^ 2)), 'rotation', sqrt(mean(rot .^ 2)) * 180 / pi, ...
               'pairs', numel(trans));
end

function found = read_rows(name)
  fid = fopen(name, 'r');
  if fid < 0
    error('Korvanel:trajectoryFile', 'trajectory_error: cannot open the ground truth');
  end
  found = [];
  while true
    line = fgetl(fid);
    if ~ischar(line)
      break;
    end
    values = sscanf(line, '%f')';
    if numel(values) == 8
      found(end + 1, :) = values; %#ok<AGROW>
    end
  end
  fclose(fid);
end

% Of all pairs of stamps less than MOST apart, the closest first, each
% stamp in one pair at most; in the order of A.
function [ia, ib] = associate(a, b, most)
  [ka, kb] = find(abs(repmat(a, 1, numel(b)) - repmat(b', numel(a), 1)) < most);
  gaps = abs(a(ka) - b(kb));
  [unused, order] = sort(gaps); %#ok<ASGLU>
  useda = false(numel(a), 1);
  usedb = false(numel(b), 1);
  ia = [];
  ib = [];
  for k = order'
    if ~useda(ka(k)) && ~usedb(kb(k))
      useda(ka(k)) = true;
      usedb(kb(k)) = true;
      ia(end + 1) = ka(k); %#ok<AGROW>
      ib(end + 1) = kb(k); %#ok<AGROW>
    end
  end
  [ia, order] = sort(ia);
  ib = ib(order);
end

function m = pose_of(row)
  x = row(5); y = row(6); z = row(7); w = row(8);
  n = sqrt(x * x + y * y + z * z + w * w);
  x = x / n; y = y / n; z = z / n; w = w / n;
  m = [1 - 2 * (y * y + z * z), 2 * (x * y - z * w), 2 * (x * z + y * w), row(2); ...
       2 * (x * y + z * w), 1 - 2 * (x * x + z * z), 2 * (y * z - x * w), row(3); ...
       2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x * x + y * y), row(4); ...
       0 0 0 1];
end
