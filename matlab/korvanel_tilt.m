function reached = korvanel_tilt(degrees)
%KORVANEL_TILT Turns the sensor's motor and returns the angle it reached.
%
%   reached = korvanel_tilt(DEGREES) tilts the sensor to DEGREES above
%   level (negative: down), waits until the motor stops (a few seconds at
%   most) and returns the angle it reached, in degrees, as the sensor
%   measures it.  The sensor's range is -27 to 27 degrees; an angle beyond
%   it raises Korvanel:tilt and the motor does not move (libfreenect would
%   drive it to 31 degrees and clamp anything past that).
%
%   The motor is there through libfreenect (after korvanel(1)) and through
%   the SDK where its runtime offers the elevation calls; the simulated
%   sensor's turns its camera, and so its view and the gravity
%   korvanel_frame_info reports, at once.  Where there is none (a
%   recording playing, a sensor whose runtime gives no motor) it raises
%   Korvanel:tilt saying so.
%
%   Example:
%     [d, c] = korvanel(1);
%     reached = korvanel_tilt(10);
%     fprintf('the sensor now looks %.1f degrees up\n', reached);
%
%   See also korvanel_frame_info, korvanel_led.
  if nargin ~= 1 || ~isnumeric(degrees) || ~isscalar(degrees) || ~isreal(degrees) || ~isfinite(degrees)
    error('Korvanel:tilt', 'korvanel_tilt takes one finite angle in degrees, from -27 to 27.');
  end
  if abs(degrees) > 27
    error('Korvanel:tilt', 'the sensor tilts from -27 to 27 degrees, not %g.', degrees);
  end
  if exist('korvanel_frameinfo_core', 'file') ~= 3
    error('Korvanel:tilt', 'korvanel_tilt needs korvanel_frameinfo_core, the compiled companion built with the module.');
  end
  try
    reached = korvanel_frameinfo_core(1, double(degrees));
  catch failure
    error('Korvanel:tilt', 'cannot tilt the sensor: %s.', korvanel_core_message(failure, 'korvanel_frameinfo_core'));
  end
end

%!error <Korvanel:tilt|27> korvanel_tilt(40)
%!error <Korvanel:tilt|finite> korvanel_tilt(NaN)
