function varargout = korvanel_file_core(varargin)
%KORVANEL_FILE_CORE The compiled file writer of the helpers.
%
%   A compiled companion of the helpers, built beside korvanel for Octave
%   (korvanel_file_core.mex) and MATLAB (.mexw32, .mexw64): a thin gateway
%   over the project's library that writes a file whole or not at all,
%   created with the mode the umask allows, or given the mode of the file
%   it replaces, and leaves a file its owner protected alone.
%   korvanel_write_ply and korvanel_record call it with checked arguments;
%   it is not meant to be called directly.  Without it they write through
%   the host's own file calls, and the files are the owner's alone.
%
%   See also korvanel_write_ply, korvanel_record.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_file_core is not built in %s; the helpers work without it.', here);
end
