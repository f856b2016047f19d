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
%   distance.  A point p of the depth camera is at rotation * p +
%   translation in the colour camera (column vectors; some calibration
%   tools give the transpose of this rotation), and the rotation and
%   translation must be real double values.  Colour samples become bytes as
%   uint8() makes them (rounded, clamped to 0..255).  Where korvanel_pointcloud_core (a compiled companion built
%   beside korvanel) is on the path, it does the work; the result is the
%   same to the bit.
%
%   Bad arguments raise errors with the identifier Korvanel:pointcloud.
%
%   Example:
%     [d, c] = korvanel(1);
%     [d, c] = korvanel(2);
%     [xyz, rgb] = korvanel_pointcloud(d, c);
%     % x right, z ahead, and y down turned up, as the camera sees the room
%     scatter3(xyz(:, 1), xyz(:, 3), -xyz(:, 2), 1, double(rgb) / 255, '.');
%     axis equal; xlabel('x (m)'); ylabel('z (m)'); zlabel('-y (m)'); view(-20, 15);
%     korvanel_write_ply('room.ply', xyz, rgb);
%
%   See also korvanel_calibration, korvanel_align, korvanel_write_ply, korvanel_images.
  if nargin < 1 || nargin > 3
    error('Korvanel:pointcloud', 'korvanel_pointcloud takes (depth), (depth, colour) or (depth, colour, calibration) as inputs.');
  end
  g = korvanel_geometry();
  if nargin < 2
    colour = [];
  end
  if nargin < 3
    calibration = [];
  end
  [calibration, values] = korvanel_frame_inputs(depth, colour, calibration, 'Korvanel:pointcloud', true);

  if exist('korvanel_pointcloud_core', 'file') == 3
    % The compiled core, where it is built, does the same in a few
    % milliseconds.
    [xyz, rgb, pixel, seen] = korvanel_pointcloud_core(depth, colour, values);
    seen = logical(seen);
    return;
  end

  r = korvanel_register(depth, calibration, nargout > 1);
  pixel = r.pixel;
  xyz = [r.z .* r.model.ray_x(pixel), r.z .* r.model.ray_y(pixel), r.z];
  if nargout < 2
    return;
  end
  seen = false(size(pixel));
  seen(r.inside(r.visible)) = true;
  rgb = zeros(numel(pixel), g.planes, 'uint8');
  if ~isempty(colour)
    % Sample (v, u) of the colour output, which holds the sensor's pixels row
    % by row as red, green, blue triplets; uint8 rounds and clamps, as the
    % compiled core does.
    first = r.sample(r.visible);
    rgb(seen, :) = uint8([colour(first), colour(first + 1), colour(first + 2)]);
  end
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
