function korvanel_write_ply(filename, xyz, rgb, faces)
%KORVANEL_WRITE_PLY Writes a point cloud or a mesh to a binary PLY file.
%
%   korvanel_write_ply(FILENAME, XYZ) writes the N x 3 points XYZ (metres,
%   as korvanel_pointcloud gives them) to FILENAME as a binary little-endian
%   PLY file with one vertex element of float x, y, z.
%
%   korvanel_write_ply(FILENAME, XYZ, RGB) adds uchar red, green and blue
%   from the N x 3 uint8 colours RGB.
%
%   korvanel_write_ply(FILENAME, XYZ, RGB, FACES) writes a triangle mesh:
%   FACES is M x 3, 1-based rows of XYZ (RGB may be [] for none), written
%   as a face element of int vertex indices.  korvanel_write_ply(FILENAME,
%   MODEL) writes the mesh korvanel_fuse returns (its vertices, colours and
%   faces).
%
%   The file is written beside FILENAME under a temporary name, its size
%   checked to the last byte, and only then renamed into place, so a failed
%   or interrupted write (a full disk, Ctrl-C) leaves nothing behind and an
%   earlier file of that name as it was.  Any name the file system takes
%   will do; it is never handed to a shell.  Point-cloud tools (MeshLab,
%   CloudCompare, Open3D, PCL) read the result.
%
%   Bad arguments raise Korvanel:ply errors; a file that cannot be written
%   raises Korvanel:plyFile, naming it.
%
%   Example:
%     [d, c] = korvanel(1);
%     [d, c] = korvanel(2);
%     [xyz, rgb] = korvanel_pointcloud(d, c);
%     korvanel_write_ply('room.ply', xyz, rgb);
%
%   See also korvanel_pointcloud, korvanel_fuse.
  if nargin < 2 || nargin > 4
    error('Korvanel:ply', 'korvanel_write_ply takes (filename, xyz), (filename, xyz, rgb), (filename, xyz, rgb, faces) or (filename, model).');
  end
  filename = korvanel_name_input(filename, 'filename', 'Korvanel:ply');
  if nargin == 2 && isstruct(xyz)
    model = xyz;
    if ~isscalar(model) || ~all(isfield(model, {'vertices', 'faces', 'colours'}))
      error('Korvanel:ply', 'model must be a struct as korvanel_fuse returns it: vertices, faces and colours.');
    end
    korvanel_write_ply(filename, model.vertices, model.colours, model.faces);
    return;
  end
  if nargin < 3
    rgb = [];
  end
  if nargin < 4
    faces = zeros(0, 3);
  end
  if ~isnumeric(xyz) || ~isreal(xyz) || issparse(xyz) || ndims(xyz) ~= 2 || size(xyz, 2) ~= 3
    error('Korvanel:ply', 'xyz must be a real N x 3 numeric array of points, not %s %s.', ...
          size_text(xyz), class(xyz));
  end
  points = size(xyz, 1);
  with_colour = ~(isempty(rgb) && isnumeric(rgb) && nargin ~= 3);
  if with_colour && (~isa(rgb, 'uint8') || ~isequal(size(rgb), [points 3]))
    error('Korvanel:ply', 'rgb must be an N x 3 uint8 array with one row per point of xyz (%d), not %s %s.', ...
          points, size_text(rgb), class(rgb));
  end

  header = sprintf(['ply\nformat binary_little_endian 1.0\ncomment written by korvanel_write_ply\n' ...
                    'element vertex %d\nproperty float x\nproperty float y\nproperty float z\n'], points);
  % Each vertex as it lies in the file: 12 bytes of coordinates, then 3 of colour.
  coordinates = typecast(reshape(single(xyz).', [], 1), 'uint8');
  [unused1, unused2, endian] = computer(); %#ok<ASGLU>
  if endian == 'B'
    coordinates = typecast(swapbytes(reshape(single(xyz).', [], 1)), 'uint8');
  end
  body = reshape(coordinates, 12, points);
  if with_colour
    header = [header sprintf('property uchar red\nproperty uchar green\nproperty uchar blue\n')];
    body = [body; rgb.'];
  end
  with_faces = nargin > 3;
  if with_faces && (~isnumeric(faces) || ~isreal(faces) || ndims(faces) ~= 2 || size(faces, 2) ~= 3 || ...
                    any(faces(:) < 1 | faces(:) > points | faces(:) ~= fix(faces(:))))
    error('Korvanel:ply', 'faces must be an M x 3 array of whole numbers 1..%d (rows of xyz), not %s %s.', ...
          points, size_text(faces), class(faces));
  end
  parts = {header, body};
  if with_faces
    header = [header sprintf('element face %d\nproperty list uchar int vertex_indices\n', size(faces, 1))];
    % Each face as it lies in the file: its count (3), then three int32 indices, 0-based.
    indices = typecast(reshape(int32(faces - 1).', [], 1), 'uint8');
    if endian == 'B'
      indices = typecast(swapbytes(reshape(int32(faces - 1).', [], 1)), 'uint8');
    end
    parts = {header, body, [repmat(uint8(3), 1, size(faces, 1)); reshape(indices, 12, [])]};
  end
  parts{1} = [header sprintf('end_header\n')];

  korvanel_write_file(filename, parts, 'Korvanel:plyFile');
end

function text = size_text(value)
  text = sprintf('%d x ', size(value));
  text = text(1:end - 3);
end

%!test
%! file = [tempname() '.ply'];
%! xyz = [0 0 1; 0.5 -0.25 2];
%! korvanel_write_ply(file, xyz, uint8([255 0 0; 1 2 3]));
%! fid = fopen(file, 'r');
%! bytes = fread(fid, Inf, 'uint8=>uint8').';
%! fclose(fid);
%! delete(file);
%! text = char(bytes);
%! stop = strfind(text, sprintf('end_header\n')) + numel(sprintf('end_header\n'));
%! assert(~isempty(strfind(text(1:stop - 1), sprintf('element vertex 2\n'))));
%! body = bytes(stop:end);
%! assert(numel(body), 2 * 15);
%! assert(double(typecast(body(1:12), 'single')), [0 0 1]);
%! assert(body(13:15), uint8([255 0 0]));
%! assert(double(typecast(body(16:27), 'single')), [0.5 -0.25 2]);
%!error <Korvanel:plyFile|cannot write> korvanel_write_ply(fullfile(tempname(), 'no-such-folder', 'x.ply'), [0 0 1])
