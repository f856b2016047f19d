function korvanel_write_ply(filename, xyz, rgb)
%KORVANEL_WRITE_PLY Writes a point cloud to a binary PLY file.
%
%   korvanel_write_ply(FILENAME, XYZ) writes the N x 3 points XYZ (metres,
%   as korvanel_pointcloud gives them) to FILENAME as a binary little-endian
%   PLY file with one vertex element of float x, y, z.
%
%   korvanel_write_ply(FILENAME, XYZ, RGB) adds uchar red, green and blue
%   from the N x 3 uint8 colours RGB.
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
%   See also korvanel_pointcloud.
  if nargin < 2 || nargin > 3
    error('Korvanel:ply', 'korvanel_write_ply takes (filename, xyz) or (filename, xyz, rgb).');
  end
  filename = korvanel_name_input(filename, 'filename', 'Korvanel:ply');
  if ~isnumeric(xyz) || ~isreal(xyz) || issparse(xyz) || ndims(xyz) ~= 2 || size(xyz, 2) ~= 3
    error('Korvanel:ply', 'xyz must be a real N x 3 numeric array of points, not %s %s.', ...
          size_text(xyz), class(xyz));
  end
  points = size(xyz, 1);
  with_colour = nargin > 2;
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
  header = [header sprintf('end_header\n')];

  korvanel_write_file(filename, {header, body}, 'Korvanel:plyFile');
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
