function varargout = korvanel_mesh_core(varargin)
%KORVANEL_MESH_CORE The compiled core of korvanel_write_mesh.
%
%   A compiled companion built beside korvanel for Octave
%   (korvanel_mesh_core.mex) and MATLAB (.mexw32, .mexw64): a thin gateway
%   over the project's library that gives a mesh's vertex normals, makes a
%   mesh smaller and encodes it as a PLY, OBJ, STL or glTF file.
%   korvanel_write_mesh calls it with checked arguments; it is not meant to
%   be called directly, and korvanel_write_mesh needs it.
%
%   See also korvanel_write_mesh.

  % This file holds the help text; the function itself is the compiled
  % module beside it, which the host prefers over this file.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD>
  error('Korvanel:notBuilt', 'korvanel_mesh_core is not built in %s; korvanel_write_mesh needs it.', here);
end
