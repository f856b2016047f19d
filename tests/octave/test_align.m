function failures = test_align()
% TEST_ALIGN  korvanel_align on simulated captures: depth on colour,
% back-projected through the colour camera, gives the room's floor, wall
% and ball where they are as seen from 25 mm to the side; the ball's depth
% covers the ball's red in the colour image; colour on depth is the point
% cloud's colour at each pixel.
  checks = {};
  calibration = korvanel_calibration();
  [d, c] = korvanel(1); %#ok<ASGLU>
  for k = 1:3
    pause(0.4);
    [d, c] = korvanel(2); %#ok<ASGLU>
    [d, c] = korvanel(2);
    checks = [checks; frame_checks(d, c, calibration, k)]; %#ok<AGROW>
  end
  failures = report_checks(checks);
end

function checks = frame_checks(depth, colour, calibration, k)
  [cod, doc] = korvanel_align(depth, colour, calibration);
  [xyz, rgb, pixel] = korvanel_pointcloud(depth, colour, calibration);
  expected = zeros(480 * 640, 3, 'uint8');
  expected(pixel, :) = rgb;
  checks = {sprintf('frame %d: colour on depth is the point cloud''s colour at each pixel', k), ...
            isequal(cod, reshape(expected, 480, 640, 3))};

  % depth on colour back through the colour camera's pinhole, in metres.
  [v, u] = find(doc > 0);
  z = doc(doc > 0) / 1000;
  c = calibration.colour;
  points = [z .* (u - 1 - c.cx) / c.fx, z .* (v - 1 - c.cy) / c.fy, z];
  checks(end + 1, :) = {sprintf('frame %d: depth on colour covers the colour image but the rim (%d of %d pixels)', ...
                                k, numel(z), 480 * 640), numel(z) > 0.85 * 480 * 640};
  % The room's planes and ball as the point cloud gives them in the depth
  % camera's frame, moved into the colour camera's (25 mm to the right).
  [pv, pu] = ind2sub([480 640], pixel); %#ok<ASGLU>
  [floor_normal, floor_offset] = fit_plane(xyz(pv > 420, :));
  [wall_normal, wall_offset] = fit_plane(xyz(pv < 120, :));
  t = calibration.translation;
  off_planes = abs(xyz * floor_normal - floor_offset) > 0.01 & abs(xyz * wall_normal - wall_offset) > 0.01;
  [depth_centre, depth_radius] = fit_sphere(xyz(off_planes, :));
  floor_offset = floor_offset + floor_normal.' * t;
  wall_offset = wall_offset + wall_normal.' * t;

  % Each colour row band on those planes to within the half pixel that
  % depth on colour is quantised to; then what is off both, a sphere.
  on_floor = abs(points * floor_normal - floor_offset);
  on_wall = abs(points * wall_normal - wall_offset);
  floor_band = v > 440;
  wall_band = v < 100;
  checks(end + 1, :) = {sprintf('frame %d: the floor''s colour rows on the floor plane (worst %.1f mm)', ...
                                k, 1000 * max(on_floor(floor_band))), max(on_floor(floor_band)) < 0.003};
  checks(end + 1, :) = {sprintf('frame %d: the wall''s colour rows on the wall plane (worst %.1f mm)', ...
                                k, 1000 * max(on_wall(wall_band))), max(on_wall(wall_band)) < 0.006};
  off = on_floor > 0.01 & on_wall > 0.01;
  [centre, radius, spread] = fit_sphere(points(off, :));
  shift = centre - depth_centre;
  checks(end + 1, :) = {sprintf(['frame %d: ball a sphere of radius %.4f (spread %.1f mm), the point cloud''s ' ...
                                 'ball (%.4f) moved by (%.1f, %.1f, %.1f) mm'], k, radius, 1000 * spread, ...
                                depth_radius, 1000 * shift), ...
                        abs(radius - 0.35) < 0.005 && spread < 0.004 && norm(shift - t) < 0.003};

  % The ball's depth lies on the ball's red in the colour image.
  [unused, colour_image] = korvanel_images([], colour); %#ok<ASGLU>
  r = double(colour_image(:, :, 1));
  red = r > 2 * double(colour_image(:, :, 2)) & r > 2 * double(colour_image(:, :, 3));
  ball = false(480, 640);
  ball(sub2ind([480 640], v, u)) = abs(sqrt(sum((points - centre.') .^ 2, 2)) - radius) < 0.01;
  % Red outside the depth camera's narrower view has no depth to cover it;
  % that view's edge moves with the distance (parallax), by a few pixels.
  in_view = false(480, 640);
  in_view(min(v) + 5:max(v) - 5, min(u) + 5:max(u) - 5) = true;
  red = red & in_view;
  red_without = nnz(red & ~ball);
  ball_without = nnz(ball & in_view & ~red);
  checks(end + 1, :) = {sprintf(['frame %d: the ball''s depth covers its red (%d of %d red pixels in the depth ' ...
                                 'camera''s view not, %d ball pixels not red)'], k, red_without, nnz(red), ball_without), ...
                        nnz(red) > 5000 && red_without <= 0.01 * nnz(red) && ball_without <= 0.01 * nnz(red)};
end
