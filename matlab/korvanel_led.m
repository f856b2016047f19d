function korvanel_led(state)
%KORVANEL_LED Sets the sensor's LED.
%
%   korvanel_led(STATE) sets the LED on the front of the sensor to STATE,
%   one of 'off', 'green', 'red', 'yellow', 'blink green' and
%   'blink red yellow'.  libfreenect gives the LED (after korvanel(1));
%   elsewhere (the SDK, the simulated sensor, a recording playing) it
%   raises Korvanel:led saying there is none to set, as it does for any
%   other STATE.
%
%   Example:
%     [d, c] = korvanel(1);
%     try
%       korvanel_led('blink green');
%     catch failure
%       disp(failure.message);
%     end
%
%   See also korvanel_tilt, korvanel_frame_info.
  names = {'off', 'green', 'red', 'yellow', 'blink green', 'blink red yellow'};
  codes = [0 1 2 3 4 6];  % libfreenect's
  if isa(state, 'string') && isscalar(state)
    state = char(state);
  end
  found = [];
  if ischar(state) && size(state, 1) == 1
    found = find(strcmpi(state, names));
  end
  if nargin ~= 1 || isempty(found)
    error('Korvanel:led', 'the LED states are ''off'', ''green'', ''red'', ''yellow'', ''blink green'' and ''blink red yellow''.');
  end
  if exist('korvanel_frameinfo_core', 'file') ~= 3
    error('Korvanel:led', 'korvanel_led needs korvanel_frameinfo_core, the compiled companion built with the module.');
  end
  try
    korvanel_frameinfo_core(2, codes(found));
  catch failure
    error('Korvanel:led', 'cannot set the LED: %s.', korvanel_core_message(failure, 'korvanel_frameinfo_core'));
  end
end

%!error <Korvanel:led|LED states> korvanel_led('purple')
