function varargout = korvanel_images_core(varargin)
%KORVANEL_IMAGES_CORE The compiled core of korvanel_images.
%
%   A compiled companion of the helpers, built beside korvanel for Octave
%   (korvanel_images_core.mex) and MATLAB (.mexw32, .mexw64): a thin
%   gateway over the project's library of frame work that turns a capture
%   into upright images, the same to the bit as the helper's own code.
%   korvanel_images calls it with checked arguments (korvanel_preview and
%   korvanel_record reach it through korvanel_images); it is not meant to
%   be called directly.  Without it korvanel_images does the same work in
%   Octave or MATLAB code, more slowly.
%
%   See also korvanel_images.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_images_core is not built in %s; the helpers work without it.', here);
end
