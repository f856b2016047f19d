function raw = fakenect_depth_frame(f)
% FAKENECT_DEPTH_FRAME  Raw readings of recorded depth frame f, in sensor
% pixel order: every value 0..2047 (2047 = no reading), shifted per frame.
  k = (0:640 * 480 - 1)';
  raw = mod(k + 7 * f, 2048);
end
