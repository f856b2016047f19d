function failures = test_simulated_frames()
% TEST_SIMULATED_FRAMES  Frame pairs from the simulated sensor, seen from
% Octave: value ranges, red-green-blue storage order, the depth layout that
% the documented expressions turn into an upright image, and motion.
  checks = {};
  [d, c] = korvanel(1);
  checks(end + 1, :) = {'initialise returns zeros', isempty(check_frame_pair(d, c, true))};
  checks(end + 1, :) = {'locked after initialise', mislocked('korvanel')};

  [d1, c1] = korvanel(2);
  [d2, c2] = korvanel(2);
  problems = [check_frame_pair(d1, c1, false), check_frame_pair(d2, c2, false)];
  cellfun(@(p) fprintf('  %s\n', p), problems);
  checks(end + 1, :) = {'captures are frames of integers in range', isempty(problems)};

  depth = reshape(d1, 640, 480).';
  colour = permute(reshape(c1, 3, 640, 480), [3 2 1]);
  wall_rows = depth(5:20, :);
  floor_rows = depth(460:475, :);
  checks(end + 1, :) = {'upright: back wall at the top is farther than the floor at the bottom', ...
                        median(wall_rows(:)) > median(floor_rows(:)) + 1000};
  checks(end + 1, :) = {'depth rows are continuous (no wrap at 480 elements)', ...
                        max(abs(diff(depth(300, 1:100)))) < 50};
  checks(end + 1, :) = {'no-reading pixels (the shadow) are 0', any(depth(:) == 0)};

  % Pale wall in the top left corner, brown floor at the bottom: red above
  % green above blue only when the triplets are red, green, blue.
  corner = reshape(colour(5:40, 5:60, :), [], 3);
  floor_patch = reshape(colour(450:475, 5:60, :), [], 3);
  checks(end + 1, :) = {'wall is pale', all(median(corner) > 170)};
  checks(end + 1, :) = {'floor is brown (red > green > blue)', ...
                        median(floor_patch(:, 1)) > median(floor_patch(:, 2)) && ...
                        median(floor_patch(:, 2)) > median(floor_patch(:, 3))};
  triplets = reshape(c1, 3, []);
  red_ball = triplets(1, :) > 2 * triplets(2, :) & triplets(1, :) > 100;
  checks(end + 1, :) = {'the red ball is in view', nnz(red_ball) > 2000};
  ball_depth = median(d1(red_ball));
  % The two streams run on one clock and a capture takes both frames of one
  % frame time, so the ball's red and its depth share their pixels.
  checks(end + 1, :) = {'the red ball and its depth are at the same pixels', ...
                        ball_depth > 1900 && ball_depth < 2900};

  checks(end + 1, :) = {'the ball moves between captures', ~isequal(d1, d2) && ~isequal(c1, c2)};

  failures = report_checks(checks);
end
