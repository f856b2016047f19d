function info = korvanel_frame_info()
%KORVANEL_FRAME_INFO What the last capture took: each frame's own time and number, drops, gravity and the tilt.
%
%   info = korvanel_frame_info() describes what the last [depth, colour] =
%   korvanel(2) captured, as the sensor gave it.  The capture itself is
%   untouched: the sensor's runtime notes each frame as it hands it over,
%   and this reads the notes back.  info has
%
%     depth, colour   one struct per stream:
%       timestamp     the frame's time on the sensor's own clock, in
%                     seconds since the streams opened (NaN when this
%                     capture got no frame of the stream: its output is all
%                     zeros)
%       frame         the frame's number as the sensor counts it (NaN
%                     likewise)
%       new           true when the capture got a frame that the capture
%                     before did not
%       dropped       frames the sensor made since korvanel(1) that no
%                     capture returned, counted from the frame numbers (the
%                     first capture after korvanel(1) counts none)
%     time            the computer's time of the capture, in seconds since
%                     1970 (UTC), to line frames up with other devices
%     accelerometer   [x y z] in m/s^2 in the depth camera's axes (x right,
%                     y down, z ahead), as an accelerometer reads it: at
%                     rest 9.81 pointing up, so a level sensor reads about
%                     [0 -9.81 0]; NaN where the sensor gives none
%     tilt            the motor's angle in degrees above level (NaN where
%                     there is no motor, or while it moves)
%
%   Each sensor gives what it has: libfreenect its own 60 MHz clock (its
%   32-bit count followed across its wraps, the frame numbers counted in
%   its frame periods), the accelerometer and the tilt, and fakenect
%   those of its recording; the SDK its frame records and the motor's
%   elevation; the simulated sensor a 30 Hz clock, gravity as its camera
%   sees it and a motor (korvanel_tilt) that turns its view; a recording
%   played back (korvanel_replay) the frame info korvanel_record kept, or
%   else each pair's time and number in the recording, and the nearest
%   row of its accelerometer.txt.
%
%   Before any capture since korvanel(1), or once the module is unlocked
%   and the sensor released, it raises Korvanel:frameInfo.
%
%   Example:
%     [d, c] = korvanel(1);
%     for k = 1:10
%       [d, c] = korvanel(2);
%     end
%     info = korvanel_frame_info();
%     fprintf('depth frame %d at %.3f s, %d dropped\n', info.depth.frame, info.depth.timestamp, info.depth.dropped);
%
%   See also korvanel, korvanel_tilt, korvanel_led, korvanel_record.
  % Where the compiled core is not built, its help file says so
  % (Korvanel:notBuilt).  Kept to a few statements: it is meant for every
  % capture.
  v = korvanel_frameinfo_core();
  % The module holds the sensor while it is locked (from korvanel(1) on).
  if v(1) == 0 || ~mislocked('korvanel')
    error('Korvanel:frameInfo', 'no capture since korvanel(1): initialise the sensor and capture with korvanel(2) first.');
  end
  info = struct('depth', struct('timestamp', v(11), 'frame', v(12), 'new', v(10) ~= 0, 'dropped', v(13)), ...
                'colour', struct('timestamp', v(16), 'frame', v(17), 'new', v(15) ~= 0, 'dropped', v(18)), ...
                'time', v(4), 'accelerometer', v(5:7), 'tilt', v(8));
end

%!error <Korvanel:frameInfo|no capture|needs> korvanel_frame_info()
