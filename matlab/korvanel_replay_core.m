function varargout = korvanel_replay_core(varargin)
%KORVANEL_REPLAY_CORE The compiled core of korvanel_replay.
%
%   A compiled companion built beside korvanel for Octave
%   (korvanel_replay_core.mex) and MATLAB (.mexw32, .mexw64): a thin
%   gateway over the sensor runtime's playback calls.  It hands the choice
%   of a recording to the runtime library that korvanel itself uses
%   (libkorvanel_runtime.so on Linux, korvanel_runtime_w32.dll or
%   korvanel_runtime_w64.dll beside the modules on Windows), and reads the
%   playback's state back.  korvanel_replay and korvanel_calibration call it
%   with checked arguments; it is not meant to be called directly, and
%   playback needs it.
%
%   See also korvanel_replay.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_replay_core is not built in %s; korvanel_replay needs it.', here);
end
