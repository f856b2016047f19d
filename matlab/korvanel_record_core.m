function varargout = korvanel_record_core(varargin)
%KORVANEL_RECORD_CORE The compiled core of korvanel_record.
%
%   A compiled companion of the helpers, built beside korvanel for Octave
%   (korvanel_record_core.mex) and MATLAB (.mexw32, .mexw64): a thin
%   gateway over the project's library of frame work that aligns a frame
%   pair and writes its three PNG files and index lines, the same to the
%   bit as the helper's own code.  korvanel_record calls it with checked
%   arguments; it is not meant to be called directly.  Without it
%   korvanel_record does the same work in Octave or MATLAB code, more
%   slowly.
%
%   See also korvanel_record.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_record_core is not built in %s; the helpers work without it.', here);
end
