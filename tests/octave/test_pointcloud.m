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
  copyfile(fullfile(module_dir, 'korvanel_align.m'), folder);
  copyfile(fullfile(module_dir, 'korvanel_images.m'), folder);
  copyfile(fullfile(module_dir, 'private', '*.m'), fullfile(folder, 'private'));
  cases = compared_cases(frames);
  compiled = run_cases(cases);
  before = cd(folder);  % not the build folder, where CTest runs tests
  rmpath(module_dir);
  clear('korvanel_pointcloud_core', 'korvanel_pointcloud', 'korvanel_align', 'korvanel_images', 'korvanel_calibration');
  addpath(folder);
  octave_only = run_cases(cases);
  core_hidden = isempty(which('korvanel_pointcloud_core'));
  cd(before);
  rmpath(folder);
  clear('korvanel_pointcloud', 'korvanel_align', 'korvanel_images', 'korvanel_calibration');
  addpath(module_dir);
  checks(end + 1, :) = {'compiled core built beside the module', exist('korvanel_pointcloud_core', 'file') == 3};
  checks(end + 1, :) = {'Octave code alone runs without the core', core_hidden};
  for k = 1:size(compiled, 1)
    checks(end + 1, :) = {sprintf('%s: compiled core and Octave code give the same outputs', cases{k, 1}), ...
                          isequal(compiled(k, :), octave_only(k, :)) && ...
                          isequal(cellfun(@class, compiled(k, :), 'UniformOutput', false), ...
                                  {'double', 'uint8', 'double', 'logical', 'uint8', 'double', 'double', 'uint8'})};
  end
  % Colour samples the checks let through become bytes as uint8 makes them
  % (rounded half away from zero, clamped, NaN 0), on both paths.
  for k = find(~cellfun('isempty', cases(:, 5))).'
    expected = uint8(cases{k, 5});
    seen_rgb = [compiled{k, 2}(compiled{k, 4}, :); octave_only{k, 2}(octave_only{k, 4}, :)];
    checks(end + 1, :) = {sprintf('%s: every seen point''s colour is [%d %d %d]', cases{k, 1}, expected), ...
                          size(seen_rgb, 1) > 1000 && all(all(seen_rgb == expected))}; %#ok<AGROW>
  end
  failures = report_checks(checks);
end

% Inputs both paths are run on: the captures, the occlusion fixture, a
% turned calibration, colour samples off the whole numbers and outside
% 0..255 (one triple for every pixel; the fifth column), and the real frame
% pair (holes, readings past 4 m, fractions).
function cases = compared_cases(frames)
  cases = cell(0, 5);
  nominal = korvanel_calibration();
  for k = 1:3
    cases(end + 1, :) = {sprintf('capture %d', k), frames{k, 1}, frames{k, 2}, nominal, []}; %#ok<AGROW>
  end
  [fd, fc] = pointcloud_fixture(nominal);
  cases(end + 1, :) = {'occlusion fixture', fd, fc, nominal, []};
  turned = nominal;
  turned.rotation = [0.9998 -0.0175 0.0052; 0.0175 0.9998 0.0010; -0.0052 -0.0009 0.99998];
  turned.translation = [-0.0251; 0.0004; -0.0012];
  cases(end + 1, :) = {'turned calibration', frames{1, 1}, frames{1, 2}, turned, []};
  triples = {[254.7 300 NaN], [0.5 1.5 2.5], [-3 254.5 -0.5], [Inf -Inf 127.5], [0.49 255.2 128]};
  for k = 1:numel(triples)
    cases(end + 1, :) = {sprintf('colour samples %s', mat2str(triples{k})), 2000 * ones(480, 640), ...
                         reshape(repmat(triples{k}(:), 640 * 480, 1), 480, 640, 3), nominal, triples{k}}; %#ok<AGROW>
  end
  [real_depth, real_colour] = real_frame();
  cases(end + 1, :) = {'real frame', real_depth, real_colour, nominal, []};
  cases(end + 1, :) = {'real frame, turned', real_depth, real_colour, turned, []};
end

function outputs = run_cases(cases)
  outputs = cell(size(cases, 1), 8);
  for k = 1:size(cases, 1)
    [outputs{k, 1:4}] = korvanel_pointcloud(cases{k, 2:4});
    [outputs{k, 5:6}] = korvanel_align(cases{k, 2:4});
    [outputs{k, 7:8}] = korvanel_images(cases{k, 2:3});
  end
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
