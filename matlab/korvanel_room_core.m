function varargout = korvanel_room_core(varargin)
%KORVANEL_ROOM_CORE The compiled core of korvanel_synthetic_room.
%
%   A compiled companion built beside korvanel for Octave
%   (korvanel_room_core.mex) and MATLAB (.mexw32, .mexw64): a thin gateway
%   over the project's library of frame work that renders a synthetic
%   scene's frame pair (the room's, or the wall's) at a time along its
%   path, as korvanel(2) gives them, with the camera's true pose.  korvanel_synthetic_room calls it with
%   checked arguments; it is not meant to be called directly.
%
%   See also korvanel_synthetic_room.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_room_core is not built in %s; korvanel_synthetic_room needs it.', here);
end
