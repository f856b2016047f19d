function varargout = korvanel_frameinfo_core(varargin)
%KORVANEL_FRAMEINFO_CORE The compiled core of korvanel_frame_info, korvanel_tilt and korvanel_led.
%
%   A compiled companion built beside korvanel for Octave
%   (korvanel_frameinfo_core.mex) and MATLAB (.mexw32, .mexw64): a thin
%   gateway over the sensor runtime's notes of each frame and its motor
%   and LED calls, in the runtime library that korvanel itself uses
%   (libkorvanel_runtime.so on Linux, korvanel_runtime_w32.dll or
%   korvanel_runtime_w64.dll beside the modules on Windows).
%   korvanel_frame_info, korvanel_tilt and korvanel_led call it with checked
%   arguments; it is not meant to be called directly.
%
%   See also korvanel_frame_info, korvanel_tilt, korvanel_led.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_frameinfo_core is not built in %s; korvanel_frame_info needs it.', here);
end
