function seconds = korvanel_sensor_rows_read()
%KORVANEL_SENSOR_ROWS_READ Seconds the sensor korvanel(1) starts takes to
%   read a frame's rows, top to bottom: the recording's chosen for playback
%   (its calibration.json's rowsRead, else this kind of sensor's 0.030),
%   else the live sensor's (0 for the simulated sensor, whose frames are
%   read at once); 0.030 where playback is not built.
  seconds = 0.030;
  if exist('korvanel_replay_core', 'file') == 3
    numbers = korvanel_replay_core();
    seconds = numbers(10);
  end
end
