function write_fakenect_recording(folder, frames)
% WRITE_FAKENECT_RECORDING  Writes a recording that fakenect replays: frames
% pairs of a depth frame (raw 11-bit readings, fakenect_depth_frame) and an
% RGB frame (fakenect_rgb_frame), 1/30 s apart, listed in INDEX.txt, each
% after an accelerometer record (raw counts [0 819 -100 - f], the motor at
% 5 degrees).  The sensor's 60 MHz clock (fakenect_ticks) passes 2^32
% between frames 1 and 2 and skips a frame period after frame 1.
  if ~exist(folder, 'dir')
    mkdir(folder);
  end
  index = fopen(fullfile(folder, 'INDEX.txt'), 'w');
  for f = 0:frames - 1
    seconds = 1 + f / 30;
    ticks = fakenect_ticks(f);
    accel_name = sprintf('a-%.6f-%u-accel.dump', seconds - 0.0005, ticks);
    write_tilt_state(fullfile(folder, accel_name), [0 819 -100 - f], 10);
    fprintf(index, '%s\n', accel_name);
    depth_name = sprintf('d-%.6f-%u-frame.pgm', seconds, ticks);
    write_frame(fullfile(folder, depth_name), 'P5 640 480 65535', fakenect_depth_frame(f), 'uint16');
    rgb_name = sprintf('r-%.6f-%u-frame.ppm', seconds + 0.001, ticks);
    write_frame(fullfile(folder, rgb_name), 'P6 640 480 255', fakenect_rgb_frame(f), 'uint8');
    fprintf(index, '%s\n%s\n', depth_name, rgb_name);
  end
  fclose(index);
end

% libfreenect's raw tilt state as fakenect reads it: three int16 counts,
% the int8 angle in half degrees, a byte of padding, the int32 status
% (stopped).
function write_tilt_state(path, counts, half_degrees)
  fid = fopen(path, 'w');
  fwrite(fid, counts, 'int16', 0, 'ieee-le');
  fwrite(fid, [half_degrees 0], 'int8');
  fwrite(fid, 0, 'int32', 0, 'ieee-le');
  fclose(fid);
end

function write_frame(path, header, data, precision)
  fid = fopen(path, 'w');
  fprintf(fid, '%s\n', header);
  fwrite(fid, data, precision, 0, 'ieee-le');
  fclose(fid);
end
