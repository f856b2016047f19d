function varargout = korvanel_pointcloud_core(varargin)
%KORVANEL_POINTCLOUD_CORE The compiled core of korvanel_pointcloud and korvanel_align.
%
%   A compiled companion of the helpers, built beside korvanel for Octave
%   (korvanel_pointcloud_core.mex) and MATLAB (.mexw32, .mexw64), for
%   registration, point clouds and aligned images, the same to the bit as
%   the helpers' own code.  korvanel_pointcloud and korvanel_align call it
%   with checked arguments; it is not meant to be called directly.  Without
%   it the helpers do the same work in Octave or MATLAB code, more slowly.
%
%   See also korvanel_pointcloud, korvanel_align, korvanel_record.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_pointcloud_core is not built in %s; the helpers work without it.', here);
end
