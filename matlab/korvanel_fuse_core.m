function varargout = korvanel_fuse_core(varargin)
%KORVANEL_FUSE_CORE The compiled core of korvanel_fuse.
%
%   A compiled companion built beside korvanel for Octave
%   (korvanel_fuse_core.mex) and MATLAB (.mexw32, .mexw64): a thin gateway
%   over the project's library of frame work that tracks the camera, fuses
%   frames into a volume it keeps between calls, and gives the volume's
%   mesh.  korvanel_fuse calls it with checked arguments; it is not meant
%   to be called directly, and korvanel_fuse needs it.
%
%   See also korvanel_fuse.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_fuse_core is not built in %s; korvanel_fuse needs it.', here);
end
