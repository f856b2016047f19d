function tracking_bench(baseline_ms)
% TRACKING_BENCH  The tracking goals, measured with korvanel_fuse as it
% stands, each figure printed beside its goal: a still camera on the live
% simulated sensor (drift, pairs lost, the rolling ball's ghost); a slide
% along the synthetic wall from a folder without its calibration; returns
% to the start and to mid-path of the room's path after a loss; the
% synthetic room at the defaults and in a volume that holds it (trajectory
% error, the mesh against the true surfaces, how much of what the path saw
% the mesh covers); the time a frame takes.  BASELINE_MS, if given, is
% that time on main before the tracking work, for the ratio.  Reports;
% asserts nothing.  Needs korvanel_scene_truth (bench/) and tests/octave on
% the path.
  if nargin < 1
    baseline_ms = [];
  end
  korvanel_replay([]);
  still_camera(150);
  wall_slide();
  returns();
  [frame_ms, parts] = room();
  fprintf('time a frame takes (the room at the defaults): %.1f ms (tracking %.1f + fusing %.1f)', ...
          frame_ms, parts(1), parts(2));
  if isempty(baseline_ms)
    fprintf('; goal <= 1.10 x main''s before the tracking work (give it as baseline_ms)\n');
  else
    fprintf(' = %.2f x main''s %.1f ms before the tracking work (goal <= 1.10)\n', frame_ms / baseline_ms, baseline_ms);
  end
end

% The live simulated sensor (runtimes/simulated/room_scene.cpp), still:
% its depth camera 1 m above the floor, tilted down by asin(0.2), the back
% wall 3.6 m ahead, and a ball of 0.35 m rolling 1.1 m either side of the
% middle, 2.4 m ahead, every four seconds.  World coordinates there: the
% depth camera at the origin, x right, y down (the floor at y = 1), z
% ahead and level.
function still_camera(pairs)
  floor_y = 1.0;
  wall_z = 3.6;
  ball = struct('radius', 0.35, 'z', 2.4, 'swing', 1.1);
  tilt = asin(0.2);
  fprintf('== a still camera on the live simulated sensor (%d pairs, the one call''s model fed pair by pair)\n', pairs);
  % Fed pair by pair, as the one call korvanel_fuse(pairs) feeds them (the
  % same model, bit for bit), to keep the last depth frame: where the ball
  % is as the scan ends.
  [d, c] = korvanel(1); %#ok<ASGLU>
  f = korvanel_fuse('start');
  last = [];
  while f.served < pairs
    [d, c] = korvanel(2);
    if ~any(d(:)) && ~any(c(:))
      continue;
    end
    f = korvanel_fuse(f, d, c);
    last = d;
  end
  model = korvanel_fuse(f, 'finish');
  calibration = korvanel_calibration();
  drift = max(sqrt(sum(model.trajectory(:, 2:4) .^ 2, 2)));
  fprintf('drift (the farthest trajectory position from the first): %.1f mm (goal <= 5)\n', 1000 * drift);
  fprintf('pairs lost: %.1f %% (goal <= 2)\n', 100 * numel(model.lost) / pairs);

  % The ball's centre along x at the end, from the last depth frame: the
  % readings above the floor and before the wall, fitted with its sphere.
  to_world = @(p) [p(:, 1), cos(tilt) * p(:, 2) + sin(tilt) * p(:, 3), -sin(tilt) * p(:, 2) + cos(tilt) * p(:, 3)];
  w = to_world(korvanel_pointcloud(last));
  w = w(w(:, 2) < floor_y - 0.02 & w(:, 3) < wall_z - 0.02, :);
  misfit = @(x) sum((sqrt((w(:, 1) - x) .^ 2 + (w(:, 2) - floor_y + ball.radius) .^ 2 + (w(:, 3) - ball.z) .^ 2) - ...
                     ball.radius) .^ 2);
  ball_x = fminbnd(misfit, -ball.swing - 0.1, ball.swing + 0.1);

  % The mesh in the world: the first colour camera's point p is
  % rotation' * (p - translation) in the depth camera.
  v = bsxfun(@minus, model.vertices, calibration.translation(:).') * calibration.rotation;
  v = to_world(v);
  % The floor the ball rolled over, clear of where it is now.
  over_path = hypot(v(:, 1) - max(-ball.swing, min(ball.swing, v(:, 1))), v(:, 3) - ball.z) <= ball.radius;
  left = hypot(v(:, 1) - ball_x, v(:, 3) - ball.z) > ball.radius + 0.1;
  heights = floor_y - v(over_path & left, 2);
  if isempty(heights)
    fprintf('highest surface above the floor where the ball was: none there (the mesh holds no floor)\n');
  else
    fprintf('highest surface above the floor where the ball was: %.0f mm (goal <= 20; the ball now at x = %.2f m)\n', ...
            1000 * max(heights), ball_x);
  end
end

function wall_slide()
  fprintf('== a slide along the textured wall (60 pairs, 5 mm a pair, a folder without calibration)\n');
  folder = tempname();
  korvanel_synthetic_room(folder, 2, 'scene', 'wall');
  without_calibration(folder);
  truth = load(fullfile(folder, 'groundtruth.txt'));
  model = fused(folder, 60);
  [rmse, matched] = trajectory_error(model.trajectory, truth);
  fprintf('pairs fused: %d of 60 (goal 60); trajectory error %.1f mm (goal <= 10)\n', numel(matched), 1000 * rmse);
  remove_folder(folder);
end

% 90 pairs of the room's path, then its first 30 again, or 41 to 70.
function returns()
  fprintf('== returns after a loss (the room''s first 90 pairs, then 30 it has seen)\n');
  starts = [1 41];
  names = {'to the start (pairs 1-30)', 'to mid-path (pairs 41-70)'};
  for k = 1:2
    folder = tempname();
    korvanel_synthetic_room(folder, [0:89, starts(k) - 1 + (0:29)] / 30);
    truth = load(fullfile(folder, 'groundtruth.txt'));
    model = fused(folder, 120);
    [rmse, matched, errors] = trajectory_error(model.trajectory, truth); %#ok<ASGLU>
    back = sum(matched > 90 & errors <= 0.02);
    fprintf('return %s: %d of the 30 returning pairs fused within 2 cm (goal >= 25); %d of 120 lost\n', ...
            names{k}, back, numel(model.lost));
    remove_folder(folder);
  end
end

% The synthetic room, four seconds: at the defaults, then in a volume that
% holds the room.
function [frame_ms, parts] = room()
  folder = tempname();
  korvanel_synthetic_room(folder, 4);
  truth = load(fullfile(folder, 'groundtruth.txt'));
  fprintf('== the synthetic room at the defaults (korvanel_fuse(120))\n');
  model = fused(folder, 120);
  rmse = trajectory_error(model.trajectory, truth);
  fprintf('trajectory error: %.1f mm (goal <= 10), %d lost (goal 0)\n', 1000 * rmse, numel(model.lost));
  parts = 1000 * [model.seconds.tracking, model.seconds.fusing];
  frame_ms = sum(parts);

  fprintf('== the synthetic room in a volume that holds it (''size'', [4.4 4.2 5.5], ''origin'', [-2.2 -2.5 -1.5])\n');
  model = fused(folder, 120, 'size', [4.4 4.2 5.5], 'origin', [-2.2 -2.5 -1.5]);
  rmse = trajectory_error(model.trajectory, truth);
  fprintf('trajectory error: %.1f mm (goal <= 5), %d lost\n', 1000 * rmse, numel(model.lost));
  off = sort(korvanel_scene_truth(1, model.vertices));
  fprintf('mesh to the true surfaces: median %.1f mm (goal <= 5), 95th percentile %.1f mm (goal <= 15)\n', ...
          1000 * off(ceil(0.5 * numel(off))), 1000 * off(ceil(0.95 * numel(off))));
  % What the path saw: every 8th pixel of every 10th pair's true depth.
  seen = korvanel_scene_truth(2, truth(1:10:end, :), model_values(korvanel_calibration()), 8);
  near = korvanel_scene_truth(3, model.vertices, model.faces, seen, 0.02);
  fprintf('true surface the path saw within 1 cm of the mesh: %.1f %% of %d samples (goal >= 90)\n', ...
          100 * mean(near <= 0.01), size(seen, 1));
  remove_folder(folder);
end

function model = fused(folder, pairs, varargin)
  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(pairs, varargin{:}, 'quiet', true);
  korvanel_replay([]);
end

% The positions' RMS error against the truth (the first frame's
% coordinates, no alignment) over the pairs fused, which truth rows they
% are, and each one's error.
function [rmse, matched, errors] = trajectory_error(trajectory, truth)
  [found, matched] = ismember(round(trajectory(:, 1) * 1e6), round(truth(:, 1) * 1e6));
  matched = matched(found);
  errors = sqrt(sum((trajectory(found, 2:4) - truth(matched, 2:4)) .^ 2, 2));
  rmse = sqrt(mean(errors .^ 2));
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
