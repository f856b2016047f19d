function failures = test_pointcloud()
% TEST_POINTCLOUD  korvanel_pointcloud on simulated captures: the room's
% geometry (floor, wall and ball where they are, in metres), colour
% registered to depth (the ball red, nothing else), the occlusion test on a
% fixture, and the compiled core giving what the Octave code gives.
  checks = {};
  module_dir = fileparts(which('korvanel_pointcloud'));
  [d, c] = korvanel(1); %#ok<ASGLU>
  frames = cell(3, 2);
  for k = 1:3
    % The ball moves on between captures.  A capture straight after another
    % waits for the next frame time, so its two frames show one moment.
    pause(0.4);
    [d, c] = korvanel(2); %#ok<ASGLU>
    [frames{k, :}] = korvanel(2);
  end
  for k = 1:3
    checks = [checks; room_checks(frames{k, 1}, frames{k, 2}, k)]; %#ok<AGROW>
  end
  checks = [checks; occlusion_checks()];

  % The same with the Octave code alone: the helpers copied where the
  % compiled core is not.
  folder = tempname();
  mkdir(fullfile(folder, 'private'));
  copyfile(fullfile(module_dir, 'korvanel_pointcloud.m'), folder);
  copyfile(fullfile(module_dir, 'korvanel_calibration.m'), folder);
  copyfile(fullfile(module_dir, 'private', '*.m'), fullfile(folder, 'private'));
  compiled = cell(3, 4);
  for k = 1:3
    [compiled{k, :}] = korvanel_pointcloud(frames{k, :});
  end
  [fd, fc] = pointcloud_fixture(korvanel_calibration());
  [compiled{4, :}] = korvanel_pointcloud(fd, fc);
  turned = korvanel_calibration();
  turned.rotation = [0.9998 -0.0175 0.0052; 0.0175 0.9998 0.0010; -0.0052 -0.0009 0.99998];
  turned.translation = [-0.0251; 0.0004; -0.0012];
  [compiled{5, :}] = korvanel_pointcloud(frames{1, :}, turned);
  before = cd(folder);  % not the build folder, where CTest runs tests
  rmpath(module_dir);
  clear('korvanel_pointcloud_core', 'korvanel_pointcloud', 'korvanel_calibration');
  addpath(folder);
  octave_only = cell(size(compiled));
  for k = 1:3
    [octave_only{k, :}] = korvanel_pointcloud(frames{k, :});
  end
  [octave_only{4, :}] = korvanel_pointcloud(fd, fc);
  [octave_only{5, :}] = korvanel_pointcloud(frames{1, :}, turned);
  core_hidden = isempty(which('korvanel_pointcloud_core'));
  cd(before);
  rmpath(folder);
  clear('korvanel_pointcloud', 'korvanel_calibration');
  addpath(module_dir);
  checks(end + 1, :) = {'compiled core built beside the module', exist('korvanel_pointcloud_core', 'file') == 3};
  checks(end + 1, :) = {'Octave code alone runs without the core', core_hidden};
  for k = 1:size(compiled, 1)
    checks(end + 1, :) = {sprintf('case %d: compiled core and Octave code give the same outputs', k), ...
                          isequal(compiled(k, :), octave_only(k, :)) && ...
                          isequal(cellfun(@class, compiled(k, :), 'UniformOutput', false), ...
                                  {'double', 'uint8', 'double', 'logical'})};
  end
  failures = report_checks(checks);
end

function checks = room_checks(depth, colour, k)
  [xyz, rgb, pixel, seen] = korvanel_pointcloud(depth, colour);
  checks = {sprintf('frame %d: one point per reading, pixels ascending', k), ...
            size(xyz, 1) == nnz(depth) && isequal(pixel, find(korvanel_images(depth) > 0))};
  [v, u] = ind2sub([480 640], pixel);

  % The floor below the ball and the wall above it, fitted as planes.
  [floor_normal, floor_offset, floor_spread] = fit_plane(xyz(v > 420, :));
  [wall_normal, wall_offset, wall_spread] = fit_plane(xyz(v < 120, :));
  checks(end + 1, :) = {sprintf('frame %d: floor is a plane (spread %.1f mm) 1 m from the camera (%.4f m)', ...
                                k, 1000 * floor_spread, floor_offset), ...
                        floor_spread < 0.003 && abs(floor_offset - 1) < 0.003};
  checks(end + 1, :) = {sprintf('frame %d: floor tilted by asin(0.2) to the camera''s axes', k), ...
                        abs(abs(floor_normal(3)) - 0.2) < 0.002};
  checks(end + 1, :) = {sprintf('frame %d: wall is a plane (spread %.1f mm) 3.6 m away (%.4f m)', ...
                                k, 1000 * wall_spread, wall_offset), ...
                        wall_spread < 0.006 && abs(wall_offset - 3.6) < 0.005};
  checks(end + 1, :) = {sprintf('frame %d: wall at right angles to the floor (cos %.4f)', k, floor_normal.' * wall_normal), ...
                        abs(floor_normal.' * wall_normal) < 0.002};

  % The ball: what is on neither plane, fitted as a sphere.
  off_planes = abs(xyz * floor_normal - floor_offset) > 0.01 & abs(xyz * wall_normal - wall_offset) > 0.01;
  [centre, radius, spread] = fit_sphere(xyz(off_planes, :));
  gap = floor_offset - centre.' * floor_normal;
  checks(end + 1, :) = {sprintf('frame %d: ball a sphere of radius %.4f m (spread %.1f mm) touching the floor (gap %.4f m)', ...
                                k, radius, 1000 * spread, gap - radius), ...
                        nnz(off_planes) > 5000 && abs(radius - 0.35) < 0.005 && spread < 0.004 && abs(gap - radius) < 0.005};

  % Registration: the ball's points red where the colour camera sees
  % them, nothing else red.  Nearest-pixel sampling misses on the ball's
  % rim (under half a pixel: about 100 points); a registration a few pixels
  % off, or blind to occlusion, misses a band of thousands.
  on_ball = abs(sqrt(sum((xyz - centre.') .^ 2, 2)) - radius) < 0.01;
  red = double(rgb(:, 1)) > 2 * double(rgb(:, 2)) & double(rgb(:, 1)) > 2 * double(rgb(:, 3));
  wrong_ball = nnz(on_ball & seen & ~red);
  wrong_room = nnz(~on_ball & red);
  checks(end + 1, :) = {sprintf('frame %d: ball points red (%d of %d seen are not), no room point red (%d are)', ...
                                k, wrong_ball, nnz(on_ball & seen), wrong_room), ...
                        nnz(on_ball & seen) > 0.99 * nnz(on_ball) && wrong_ball <= 0.0075 * nnz(on_ball) && wrong_room <= 20};
  checks(end + 1, :) = {sprintf('frame %d: unseen points have rgb 0', k), all(all(rgb(~seen, :) == 0))};
  checks(end + 1, :) = {sprintf('frame %d: columns cover the image', k), min(u) == 1 && max(u) == 640};
end

function checks = occlusion_checks()
  calibration = korvanel_calibration();
  [depth, colour] = pointcloud_fixture(calibration);
  [xyz, rgb, pixel, seen] = korvanel_pointcloud(depth, colour, calibration);
  [v, u] = ind2sub([480 640], pixel);
  plate = xyz(:, 3) < 2;
  red = rgb(:, 1) == 200;
  blue = rgb(:, 3) == 200;
  hidden_wall = ~plate & ~seen;
  plate_left = min(u(plate));
  checks = {'occlusion: plate points seen and red', all(seen(plate) & red(plate))};
  checks(end + 1, :) = {sprintf('occlusion: a band of %d wall points hidden behind the plate', nnz(hidden_wall)), ...
                        nnz(hidden_wall) > 1200 && nnz(hidden_wall) < 2600 && ...
                        all(u(hidden_wall) < plate_left & u(hidden_wall) >= plate_left - 12)};
  % Nearest-pixel sampling leaves at most the colour pixels on the plate's
  % edge that no plate point lands on: one column of wall beside the band.
  edge = ~plate & seen & ~blue;
  checks(end + 1, :) = {sprintf('occlusion: seen wall points blue but %d on the edge', nnz(edge)), ...
                        all(red(edge)) && nnz(edge) <= 240 && numel(unique(u(edge))) <= 1 && ...
                        all(u(edge) < min(u(hidden_wall)))};
  checks(end + 1, :) = {'occlusion: rows of the hidden band are the plate''s', ...
                        all(ismember(v(hidden_wall), v(plate)))};
end

function [normal, offset, spread] = fit_plane(points)
  centre = mean(points);
  [~, ~, basis] = svd(points - centre, 0);
  normal = basis(:, 3);
  if normal(2) < 0 && abs(normal(2)) > abs(normal(3))
    normal = -normal;
  elseif abs(normal(3)) >= abs(normal(2)) && normal(3) < 0
    normal = -normal;
  end
  offset = centre * normal;
  spread = std(points * normal - offset);
end

function [centre, radius, spread] = fit_sphere(points)
  % |p|^2 = 2 p.c + (r^2 - |c|^2), linear in c and the constant.
  a = [2 * points, ones(size(points, 1), 1)];
  solution = a \ sum(points .^ 2, 2);
  centre = solution(1:3);
  radius = sqrt(solution(4) + centre.' * centre);
  spread = std(sqrt(sum((points - centre.') .^ 2, 2)) - radius);
end
