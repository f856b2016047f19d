function write_fakenect_recording(folder, frames)
% WRITE_FAKENECT_RECORDING  Writes a recording that fakenect replays: frames
% pairs of a depth frame (raw 11-bit readings, fakenect_depth_frame) and an
% RGB frame (fakenect_rgb_frame), 1/30 s apart, listed in INDEX.txt.
  if ~exist(folder, 'dir')
    mkdir(folder);
  end
  index = fopen(fullfile(folder, 'INDEX.txt'), 'w');
  for f = 0:frames - 1
    seconds = 1 + f / 30;
    depth_name = sprintf('d-%.6f-%u-frame.pgm', seconds, 1000 + f);
    write_frame(fullfile(folder, depth_name), 'P5 640 480 65535', fakenect_depth_frame(f), 'uint16');
    rgb_name = sprintf('r-%.6f-%u-frame.ppm', seconds + 0.001, 1000 + f);
    write_frame(fullfile(folder, rgb_name), 'P6 640 480 255', fakenect_rgb_frame(f), 'uint8');
    fprintf(index, '%s\n%s\n', depth_name, rgb_name);
  end
  fclose(index);
end

function write_frame(path, header, data, precision)
  fid = fopen(path, 'w');
  fprintf(fid, '%s\n', header);
  fwrite(fid, data, precision, 0, 'ieee-le');
  fclose(fid);
end
