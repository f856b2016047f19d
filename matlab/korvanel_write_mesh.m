function written = korvanel_write_mesh(filename, first, varargin)
%KORVANEL_WRITE_MESH Writes a triangle mesh as PLY, OBJ, STL or glTF, optionally smaller.
%
%   korvanel_write_mesh(FILENAME, MODEL) writes the mesh korvanel_fuse
%   returns (its vertices, faces and colours; its normals too if it has a
%   field normals) to FILENAME, in the format its extension names, in any
%   case:
%
%     .ply  binary little-endian PLY: float x y z nx ny nz, uchar red green
%           blue, and a face element of int vertex indices (as
%           korvanel_write_ply writes, with the normals added)
%     .obj  OBJ text: "v x y z r g b" (the common extension for vertex
%           colours, r g b from 0 to 1; "v x y z" without colours),
%           "vn nx ny nz" and "f a//a b//b c//c"
%     .stl  binary STL: each face with its normal, from its corners
%           (right-handed); STL keeps no colours and no shared vertices
%     .glb  binary glTF 2.0: one mesh of triangles with POSITION, NORMAL,
%           COLOR_0 (unsigned bytes, alpha 255) and 32-bit indices.  The
%           buffer holds the coordinates as given (korvanel_fuse's: x right,
%           y down, z forward); the one node is turned half a turn about x,
%           so that viewers, which take y as up, show the scene upright
%
%   Coordinates are metres, stored as single precision floats by every
%   format.  The normals written are each vertex's, the sum of its faces'
%   normals weighted by their areas, scaled to unit length ([0 0 -1],
%   toward the camera, for a vertex no face with an area touches).
%   MeshLab, Blender, CloudCompare, Open3D and web viewers read the files.
%
%   korvanel_write_mesh(FILENAME, VERTICES, FACES, COLOURS, NORMALS) writes
%   the N x 3 VERTICES (metres), the M x 3 FACES (1-based rows of
%   VERTICES), the N x 3 uint8 COLOURS ([] or left out for none) and the
%   N x 3 NORMALS (scaled to unit length; [] or left out: from the faces).
%
%   korvanel_write_mesh(..., 'faces', N) writes a smaller mesh of about N
%   faces (at most N, unless no more edges can go), by quadric-error edge
%   collapse (Garland and Heckbert's): the cheapest edges by the squared
%   distances of the new vertex to the planes of the original faces merged
%   into it go first, the new vertex where that distance is least and its
%   colour taken between the edge's ends.  A hole's or the mesh's rim keeps
%   its outline, and no collapse folds a face over or joins two sheets.
%   The normals are then those of the smaller mesh.  How far the shape
%   moves depends on how far it is made smaller: the synthetic room
%   scanned at 1 cm (960,000 vertices, 1.9 million faces) cut to 50,000
%   faces keeps 99.9 % of its vertices within one voxel (1 cm) of the
%   smaller mesh, 95 % within 1 mm and half within 0.2 mm; flat walls lose
%   nothing but faces, and detail smaller than the faces left goes first.
%
%   MESH = korvanel_write_mesh(...) also returns what was written: a struct
%   with vertices, faces, colours and normals (doubles; colours uint8, []
%   without).
%
%   The file is written beside FILENAME under a temporary name, its size
%   checked to the last byte, and only then renamed into place, so a failed
%   or interrupted write leaves nothing behind and an earlier file of that
%   name as it was.  Any name the file system takes will do; it is never
%   handed to a shell.
%
%   Bad arguments raise Korvanel:mesh errors (an unknown extension among
%   them, naming those known); a file that cannot be written raises
%   Korvanel:meshFile, naming it.  It needs its compiled core,
%   korvanel_mesh_core.
%
%   Example: a small scan of the synthetic room, written in each format.
%     folder = tempname();
%     korvanel_synthetic_room(folder, 1);
%     korvanel_replay(folder, 'pace', 'fast');
%     model = korvanel_fuse(30, 'voxel', 0.02, 'quiet', true);
%     korvanel_replay([]);
%     korvanel_write_mesh(fullfile(folder, 'room.ply'), model);
%     korvanel_write_mesh(fullfile(folder, 'room.obj'), model);
%     korvanel_write_mesh(fullfile(folder, 'room.stl'), model);
%     small = korvanel_write_mesh(fullfile(folder, 'room.glb'), model, 'faces', 5000);
%     fprintf('%d faces, %d of them written to room.glb\n', size(model.faces, 1), size(small.faces, 1));
%
%   See also korvanel_fuse, korvanel_write_ply.
  known = {'.ply', '.obj', '.stl', '.glb'};  % in the order korvanel_mesh_core numbers them
  if nargin < 2
    error('Korvanel:mesh', ['korvanel_write_mesh takes (filename, model) or (filename, vertices, faces, ' ...
                            'colours, normals), then ''faces'', N.']);
  end
  filename = korvanel_name_input(filename, 'filename', 'Korvanel:mesh');
  [unused1, unused2, extension] = fileparts(filename); %#ok<ASGLU>
  format = find(strcmp(lower(extension), known), 1);
  if isempty(format)
    error('Korvanel:mesh', 'filename must end in .ply, .obj, .stl or .glb (in any case) to name its format, not "%s".', ...
          extension);
  end
  if isstruct(first)
    if ~isscalar(first) || ~all(isfield(first, {'vertices', 'faces', 'colours'}))
      error('Korvanel:mesh', 'model must be a struct as korvanel_fuse returns it: vertices, faces and colours.');
    end
    vertices = first.vertices;
    faces = first.faces;
    colours = first.colours;
    normals = [];
    if isfield(first, 'normals')
      normals = first.normals;
    end
    options = varargin;
  else
    vertices = first;
    given = 0;
    while given < numel(varargin) && given < 3 && ~ischar(varargin{given + 1})
      given = given + 1;
    end
    if given < 1
      error('Korvanel:mesh', 'faces must follow vertices: korvanel_write_mesh(filename, vertices, faces, ...).');
    end
    positional = [varargin(1:given), {[], []}];
    [faces, colours, normals] = positional{1:3};
    options = varargin(given + 1:end);
  end
  target = mesh_options(options);
  [vertices, faces, colours, normals] = mesh_inputs(vertices, faces, colours, normals);
  if exist('korvanel_mesh_core', 'file') ~= 3
    korvanel_mesh_core();  % its help file says it is not built, and where
  end

  if ~isempty(target) && target < size(faces, 1)
    [vertices, faces, colours] = korvanel_mesh_core(vertices, faces, colours, target);
    normals = [];
  end
  if isempty(normals)
    normals = korvanel_mesh_core(vertices, faces);
  end
  bytes = korvanel_mesh_core(format, vertices, faces, colours, normals);
  korvanel_write_file(filename, {bytes}, 'Korvanel:meshFile');
  if nargout > 0
    written = struct('vertices', vertices, 'faces', faces, 'colours', colours, 'normals', normals);
  end
end

function target = mesh_options(options)
  target = [];
  if mod(numel(options), 2) ~= 0
    error('Korvanel:mesh', 'options come as name and value pairs: ''faces'', N.');
  end
  for k = 1:2:numel(options)
    name = options{k};
    value = options{k + 1};
    if ~ischar(name) || ~strcmpi(name, 'faces')
      error('Korvanel:mesh', 'the only option is ''faces'' (a number of faces to make the mesh smaller to).');
    end
    if ~isnumeric(value) || ~isreal(value) || ~isscalar(value) || ~(value >= 1) || value ~= fix(value) || ...
       value > 2^32 - 1
      error('Korvanel:mesh', 'faces must be a whole number of faces, at least 1.');
    end
    target = double(value);
  end
end

function [vertices, faces, colours, normals] = mesh_inputs(vertices, faces, colours, normals)
  if ~isnumeric(vertices) || ~isreal(vertices) || issparse(vertices) || ndims(vertices) ~= 2 || ...
     size(vertices, 2) ~= 3 || isempty(vertices) || ~all(isfinite(vertices(:)))
    error('Korvanel:mesh', 'vertices must be a real N x 3 numeric array of finite coordinates, not %s %s.', ...
          size_text(vertices), class(vertices));
  end
  vertices = double(vertices);
  n = size(vertices, 1);
  if ~isnumeric(faces) || ~isreal(faces) || issparse(faces) || ndims(faces) ~= 2 || size(faces, 2) ~= 3 || ...
     isempty(faces) || any(faces(:) < 1 | faces(:) > n | faces(:) ~= fix(faces(:)))
    error('Korvanel:mesh', 'faces must be an M x 3 array (M at least 1) of whole numbers 1..%d (rows of vertices), not %s %s.', ...
          n, size_text(faces), class(faces));
  end
  faces = double(faces);
  if isempty(colours) && isnumeric(colours)
    colours = [];
  elseif ~isa(colours, 'uint8') || ~isequal(size(colours), [n 3])
    error('Korvanel:mesh', 'colours must be an N x 3 uint8 array with one row per vertex (%d), or [], not %s %s.', ...
          n, size_text(colours), class(colours));
  end
  if isempty(normals) && isnumeric(normals)
    normals = [];
    return;
  end
  if ~isnumeric(normals) || ~isreal(normals) || issparse(normals) || ~isequal(size(normals), [n 3])
    error('Korvanel:mesh', 'normals must be a real N x 3 array with one row per vertex (%d), or [], not %s %s.', ...
          n, size_text(normals), class(normals));
  end
  normals = double(normals);
  lengths = sqrt(sum(normals .^ 2, 2));
  if ~all(isfinite(lengths) & lengths > 0)
    error('Korvanel:mesh', 'normals must be finite and none of them zero.');
  end
  normals = normals ./ repmat(lengths, 1, 3);
end

function text = size_text(value)
  text = sprintf('%d x ', size(value));
  text = text(1:end - 3);
end

%!shared vertices, faces, colours, built, found
%! % The core is out of reach where the tests run in the folder of its help
%! % file (pkg test does); the Octave tests check the files themselves.
%! found = which('korvanel_mesh_core');
%! built = exist('korvanel_mesh_core', 'file') == 3 && numel(found) > 2 && ~strcmp(found(end - 1:end), '.m') && ...
%!         exist(fullfile(pwd(), 'korvanel_mesh_core.m'), 'file') ~= 2;
%! % A unit square of two faces and a tip above it: five faces in all.
%! vertices = [0 0 0; 1 0 0; 1 1 0; 0 1 0; 0.5 0.5 1];
%! faces = [1 3 2; 1 4 3; 1 2 5; 2 3 5; 3 4 5];
%! colours = uint8([255 0 0; 0 255 0; 0 0 255; 10 20 30; 200 100 50]);
%!test
%! if ~built, return; end
%! file = [tempname() '.PLY'];
%! mesh = korvanel_write_mesh(file, struct('vertices', vertices, 'faces', faces, 'colours', colours));
%! fid = fopen(file, 'r');
%! bytes = fread(fid, Inf, 'uint8=>uint8').';
%! fclose(fid);
%! delete(file);
%! text = char(bytes);
%! stop = strfind(text, sprintf('end_header\n')) + numel(sprintf('end_header\n'));
%! assert(~isempty(strfind(text(1:stop - 1), sprintf('property float nx\n'))));
%! assert(numel(bytes) - stop + 1, 5 * 27 + 5 * 13);
%! first = bytes(stop:stop + 26);
%! assert(double(typecast(first(1:24), 'single')), [0 0 0 double(single(mesh.normals(1, :)))]);
%! assert(first(25:27), colours(1, :));
%! % The tip's three faces, each's normal as long as twice its area.
%! assert(mesh.normals(5, :), [1 0 1.5] / norm([1 0 1.5]), 1e-6);
%! assert(sqrt(sum(mesh.normals .^ 2, 2)), ones(5, 1), 1e-6);
%!test
%! if ~built, return; end
%! file = [tempname() '.obj'];
%! korvanel_write_mesh(file, vertices, faces, colours);
%! text = fileread(file);
%! delete(file);
%! assert(strncmp(text, '#', 1));
%! assert(~isempty(strfind(text, sprintf('\nv 0.5 0.5 1 0.78431374 0.39215687 0.19607843\n'))));
%! assert(~isempty(strfind(text, sprintf('\nf 3//3 4//4 5//5\n'))));
%!test
%! if ~built, return; end
%! file = [tempname() '.stl'];
%! korvanel_write_mesh(file, vertices, faces);
%! fid = fopen(file, 'r');
%! bytes = fread(fid, Inf, 'uint8=>uint8').';
%! fclose(fid);
%! delete(file);
%! assert(numel(bytes), 84 + 5 * 50);
%! assert(double(typecast(bytes(81:84), 'uint32')), 5);
%! assert(double(typecast(bytes(85:96), 'single')), [0 0 -1]);
%!error <Korvanel:mesh|.ply, .obj, .stl or .glb> korvanel_write_mesh('room.vrml', [0 0 0; 1 0 0; 0 1 0], [1 2 3])
%!test
%! if ~built, return; end
%! fail('korvanel_write_mesh(fullfile(tempname(), ''x.glb''), [0 0 0; 1 0 0; 0 1 0], [1 2 3])', 'cannot write');
