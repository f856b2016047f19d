function bytes = fakenect_rgb_frame(f)
% FAKENECT_RGB_FRAME  Bytes of recorded RGB frame f: for pixel k in sensor
% order, red, green and blue, each a different function of k.
  k = (0:640 * 480 - 1);
  bytes = [mod(k + f, 256); mod(3 * k + 1, 256); mod(7 * k + 2, 256)];
  bytes = bytes(:);
end
