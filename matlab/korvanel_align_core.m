function varargout = korvanel_align_core(varargin)
%KORVANEL_ALIGN_CORE The compiled core of korvanel_align.
%
%   A compiled companion of the helpers, built beside korvanel for Octave
%   (korvanel_align_core.mex) and MATLAB (.mexw32, .mexw64): a thin
%   gateway over the project's library of frame work that makes the two
%   aligned images, the same to the bit as the helper's own code.
%   korvanel_align calls it with checked arguments; it is not meant to be
%   called directly.  Without it korvanel_align does the same work in
%   Octave or MATLAB code, more slowly.
%
%   See also korvanel_align.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_align_core is not built in %s; the helpers work without it.', here);
end
