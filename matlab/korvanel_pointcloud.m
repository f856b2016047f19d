function [xyz, rgb, pixel, seen] = korvanel_pointcloud(depth, colour, calibration)
%KORVANEL_POINTCLOUD 3-D points in metres from a capture, coloured by registration.
%
%   [xyz, rgb, pixel, seen] = korvanel_pointcloud(depth, colour, calibration)
%   takes the two outputs of [depth, colour] = korvanel(2) exactly as they
%   come and returns one row per depth pixel with a reading (depth > 0):
%
%     xyz    N x 3 double, metres, in the depth camera's frame: x right,
%            y down, z forward along the optical axis (depth is the distance
%            along that axis, not along the ray)
%     rgb    N x 3 uint8, the colour of each point: the point projected into
%            the colour camera (registration), nearest colour pixel
%     pixel  N x 1, the linear index of each point in the upright depth
%            image (korvanel_images), ascending
%     seen   N x 1 logical, false where the point falls outside the colour
%            image or is hidden from the colour camera by a nearer surface
%            (the cameras sit apart, so each sees a little the other does
%            not); rgb is 0 there
%
%   colour may be left out (or []): rgb is then all 0, and seen still says
%   which points the colour camera sees.  calibration defaults to the
%   nominal model, korvanel_calibration(); pass your own to do better.
%
%   A point counts as hidden when the colour camera sees another point on
%   the same colour pixel that is nearer by more than 3 cm and 2% of the
%   distance.  Where korvanel_pointcloud_core (a compiled companion built
%   beside korvanel) is on the path, it does the work; the result is the
%   same to the bit.
%
%   Bad arguments raise errors with the identifier Korvanel:pointcloud.
%
%   Example:
%     [d, c] = korvanel(1);
%     [d, c] = korvanel(2);
%     [xyz, rgb] = korvanel_pointcloud(d, c);
%     scatter3(xyz(:, 1), xyz(:, 2), xyz(:, 3), 1, double(rgb) / 255, '.');
%     axis equal; set(gca, 'YDir', 'reverse', 'ZDir', 'reverse');
%     korvanel_write_ply('room.ply', xyz, rgb);
%
%   See also korvanel_calibration, korvanel_write_ply, korvanel_images.
  if nargin < 1 || nargin > 3
    error('Korvanel:pointcloud', 'korvanel_pointcloud takes (depth), (depth, colour) or (depth, colour, calibration) as inputs.');
  end
  g = korvanel_geometry();
  if nargin < 2
    colour = [];
  end
  if nargin < 3 || (isempty(calibration) && isnumeric(calibration))
    calibration = korvanel_calibration();
  end
  korvanel_check_frame(depth, 'depth', [g.rows g.columns], 'Korvanel:pointcloud', false);
  korvanel_check_frame(colour, 'colour', [g.rows g.columns g.planes], 'Korvanel:pointcloud', true);
  values = calibration_values(calibration);

  if exist('korvanel_pointcloud_core', 'file') == 3
    % The compiled core, where it is built, does the same in a few
    % milliseconds.
    [xyz, rgb, pixel, seen] = korvanel_pointcloud_core(depth, colour, values);
    seen = logical(seen);
    return;
  end

  model = camera_model(calibration, g);
  upright = reshape(depth, g.columns, g.rows).';
  pixel = find(upright > 0);
  z = upright(pixel) * 0.001;
  xyz = [z .* model.ray_x(pixel), z .* model.ray_y(pixel), z];
  if nargout < 2
    return;
  end

  % Where each point lands in the colour camera, with p' = R p + t written
  % per pixel as z * (R * ray) + t.
  t = calibration.translation;
  zc = z .* model.turned_z(pixel) + t(3);
  inverse = 1 ./ zc;
  u = round((z .* model.turned_x(pixel) + t(1)) .* inverse * calibration.colour.fx + calibration.colour.cx);
  v = round((z .* model.turned_y(pixel) + t(2)) .* inverse * calibration.colour.fy + calibration.colour.cy);
  inside = find(u >= 0 & u < g.columns & v >= 0 & v < g.rows & zc > 0);
  u = u(inside);
  v = v(inside);
  zc = zc(inside);

  % The nearest point on each colour pixel hides the others behind it.
  target = v + g.rows * u + 1;
  nearest = accumarray(target, zc, [g.rows * g.columns, 1], @min);
  visible = zc <= nearest(target) * 1.02 + 0.03;
  seen = false(size(pixel));
  seen(inside(visible)) = true;

  rgb = zeros(numel(pixel), g.planes, 'uint8');
  if ~isempty(colour)
    % Sample (v, u) of the colour output, which holds the sensor's pixels row
    % by row as red, green, blue triplets.  The samples are whole numbers
    % 0..255: char narrows them to bytes exactly, and quicker than uint8.
    first = g.planes * (v(visible) * g.columns + u(visible)) + 1;
    rgb(seen, :) = uint8(char([colour(first), colour(first + 1), colour(first + 2)]));
  end
end

% The per-pixel rays of the depth camera and the same rays turned into the
% colour camera's axes (R * ray), kept while the calibration is the same.
function model = camera_model(calibration, g)
  persistent kept
  key = [calibration.depth.fx, calibration.depth.fy, calibration.depth.cx, calibration.depth.cy, ...
         reshape(calibration.rotation, 1, [])];
  if isempty(kept) || ~isequal(kept.key, key)
    [u, v] = meshgrid(0:g.columns - 1, 0:g.rows - 1);
    kept.key = key;
    kept.ray_x = (u - calibration.depth.cx) / calibration.depth.fx;
    kept.ray_y = (v - calibration.depth.cy) / calibration.depth.fy;
    r = calibration.rotation;
    kept.turned_x = (r(1, 1) * kept.ray_x + r(1, 2) * kept.ray_y) + r(1, 3);
    kept.turned_y = (r(2, 1) * kept.ray_x + r(2, 2) * kept.ray_y) + r(2, 3);
    kept.turned_z = (r(3, 1) * kept.ray_x + r(3, 2) * kept.ray_y) + r(3, 3);
  end
  model = kept;
end

% The calibration's 20 numbers, in the order korvanel_pointcloud_core takes
% them (depth fx fy cx cy, colour fx fy cx cy, rotation column by column,
% translation), after checking that it is what korvanel_calibration gives.
function values = calibration_values(c)
  expected = ['calibration must be a struct like korvanel_calibration() returns: depth and colour ' ...
              '(structs with real, finite double fx, fy, cx, cy; fx and fy nonzero), rotation (3 x 3) and translation (3 x 1)'];
  if ~isstruct(c) || ~isscalar(c) || ~all(isfield(c, {'depth', 'colour', 'rotation', 'translation'}))
    error('Korvanel:pointcloud', '%s.', expected);
  end
  cameras = {'depth', 'colour'};
  intrinsics = zeros(2, 4);
  for k = 1:2
    camera = c.(cameras{k});
    if ~isstruct(camera) || ~isscalar(camera) || ~all(isfield(camera, {'fx', 'fy', 'cx', 'cy'}))
      error('Korvanel:pointcloud', '%s; calibration.%s lacks a field.', expected, cameras{k});
    end
    parts = {camera.fx, camera.fy, camera.cx, camera.cy};
    if ~all(cellfun('isreal', parts) & cellfun('isclass', parts, 'double') & cellfun('prodofsize', parts) == 1)
      error('Korvanel:pointcloud', '%s; calibration.%s has a bad value.', expected, cameras{k});
    end
    intrinsics(k, :) = [parts{:}];
    if ~all(isfinite(intrinsics(k, :))) || any(intrinsics(k, 1:2) == 0)
      error('Korvanel:pointcloud', '%s; calibration.%s has a bad value (fx and fy nonzero).', expected, cameras{k});
    end
  end
  if ~is_finite_real(c.rotation, [3 3]) || ~isnumeric(c.translation) || ~is_finite_real(c.translation(:), [3 1])
    error('Korvanel:pointcloud', '%s; rotation or translation has the wrong size or a bad value.', expected);
  end
  values = [intrinsics(1, :), intrinsics(2, :), reshape(c.rotation, 1, []), reshape(c.translation, 1, [])];
end

function ok = is_finite_real(x, shape)
  ok = isnumeric(x) && isreal(x) && has_size(x, shape) && all(isfinite(x(:)));
end

% size(x) == shape without isequal, which costs more than the rest of the
% checks together.
function ok = has_size(x, shape)
  ok = ndims(x) == numel(shape) && all(size(x) == shape);
end

%!test
%! % A wall 2 m ahead, square on: every point at z = 2, x and y by the pinhole.
%! depth = 2000 * ones(480, 640);
%! [xyz, rgb, pixel, seen] = korvanel_pointcloud(depth);
%! c = korvanel_calibration();
%! assert(size(xyz), [640 * 480, 3]);
%! assert(pixel, (1:640 * 480).');
%! assert(xyz(1, :), [2 * (0 - 319.5) / c.depth.fx, 2 * (0 - 239.5) / c.depth.fy, 2], 1e-12);
%! assert(xyz(end, :), [2 * (639 - 319.5) / c.depth.fx, 2 * (479 - 239.5) / c.depth.fy, 2], 1e-12);
%! assert(all(rgb(:) == 0));
%! % The colour camera's narrower focal length sees the whole wall centre.
%! assert(seen(sub2ind([480 640], 240, 320)));
%!test
%! % Only pixels with a reading, in upright order; storage element k is
%! % sensor row floor(k / 640), column mod(k, 640).
%! depth = zeros(480, 640);
%! depth(641) = 1500;       % row 1, column 0: upright index 2
%! depth(2) = 1000;         % row 0, column 1: upright index 481
%! [xyz, rgb, pixel] = korvanel_pointcloud(depth, zeros(480, 640, 3));
%! assert(pixel, [2; 481]);
%! assert(xyz(:, 3), [1.5; 1]);
%!error <Korvanel:pointcloud|calibration must be a struct> korvanel_pointcloud(zeros(480, 640), [], struct('depth', 1))
