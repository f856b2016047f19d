function gravity = korvanel_fuse_gravity(accelerometer, rotation, pose)
%KORVANEL_FUSE_GRAVITY The way gravity pulls, as a unit 1 x 3 in the model's
%   coordinates, by one fused pair's reading: ACCELEROMETER its reading in the
%   depth camera's axes (m/s^2, at rest 1 g pointing up, as
%   korvanel_frame_info gives it), ROTATION the calibration's depth to
%   colour rotation (acting on columns) and POSE its colour camera's pose
%   in the model (tx ty tz qx qy qz qw).  [] where the reading says nothing
%   sure: none (NaN), or not within a sixth of 1 g of it (the camera was
%   being swung, and the reading is its motion as much as gravity).
  standard = 9.80665;
  tolerance = standard / 6;
  gravity = [];
  a = double(accelerometer(:));
  strength = sqrt(sum(a .^ 2));
  if numel(a) ~= 3 || ~all(isfinite(a)) || abs(strength - standard) > tolerance
    return;
  end
  q = pose(4:7) / sqrt(sum(pose(4:7) .^ 2));
  x = q(1);
  y = q(2);
  z = q(3);
  w = q(4);
  turn = [1 - 2 * (y ^ 2 + z ^ 2), 2 * (x * y - z * w), 2 * (x * z + y * w); ...
          2 * (x * y + z * w), 1 - 2 * (x ^ 2 + z ^ 2), 2 * (y * z - x * w); ...
          2 * (x * z - y * w), 2 * (y * z + x * w), 1 - 2 * (x ^ 2 + y ^ 2)];
  down = turn * rotation * (-a / strength);
  gravity = (down / sqrt(sum(down .^ 2))).';
end
