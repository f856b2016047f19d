function info = korvanel_frame_info()
% KORVANEL_FRAME_INFO  The dropping stand-in's frame numbers (see
% dropping/korvanel.m) in korvanel_frame_info's form; no accelerometer.
  numbers = korvanel('info');
  if isempty(numbers)
    error('Korvanel:frameInfo', 'no capture since korvanel(1).');
  end
  streams = cell(1, 2);
  for k = 1:2
    streams{k} = struct('timestamp', numbers.frame(k) / 30, 'frame', numbers.frame(k), ...
                        'new', ~isnan(numbers.frame(k)), 'dropped', numbers.dropped(k));
  end
  info = struct('depth', streams{1}, 'colour', streams{2}, 'time', NaN, 'accelerometer', NaN(1, 3), 'tilt', NaN);
end
