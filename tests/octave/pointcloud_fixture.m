function [depth, colour] = pointcloud_fixture(calibration)
% POINTCLOUD_FIXTURE  A frame pair, in the module's layout, of a square
% plate 0.4 m wide 1 m ahead of the depth camera, in front of a wall 2.5 m
% ahead: the plate red, the wall blue, as the nominal cameras see them (no
% projector shadow).  The colour camera, 25 mm to the right, sees a band of
% wall left of the plate that the depth camera sees and it does not.
  [u, v] = meshgrid(0:639, 0:479);
  plate = @(x, y) abs(x) < 0.2 & abs(y) < 0.2;
  d = calibration.depth;
  on_plate = plate((u - d.cx) / d.fx, (v - d.cy) / d.fy);
  depth_image = 2500 * ones(480, 640);
  depth_image(on_plate) = 1000;
  c = calibration.colour;
  centre = -calibration.translation;  % the colour camera in depth coordinates
  seen_plate = plate(centre(1) + (u - c.cx) / c.fx, centre(2) + (v - c.cy) / c.fy);
  colour_image = zeros(480, 640, 3);
  colour_image(:, :, 1) = 200 * seen_plate;
  colour_image(:, :, 3) = 200 * ~seen_plate;
  depth = reshape(depth_image.', 480, 640);
  colour = reshape(permute(colour_image, [3 2 1]), 480, 640, 3);
end
