function [colourOnDepth, depthOnColour] = korvanel_align(depth, colour, calibration)
%KORVANEL_ALIGN Depth and colour images aligned to each other, pixel for pixel.
%
%   [colourOnDepth, depthOnColour] = korvanel_align(depth, colour, calibration)
%   takes the two outputs of [depth, colour] = korvanel(2) exactly as they
%   come and returns two upright images:
%
%     colourOnDepth  480 x 640 x 3 uint8, in the depth camera's image: the
%                    colour of each depth pixel, the same bytes that
%                    korvanel_pointcloud gives its point; 0 where there is
%                    no reading or the colour camera does not see the point
%     depthOnColour  480 x 640 double, millimetres, in the colour camera's
%                    image: for each colour pixel the distance along the
%                    colour camera's axis of the nearest depth point that
%                    lands on it; 0 where none does
%
%   depthOnColour lines up with korvanel_images' colour image, so
%   depthOnColour(v, u) is the depth of colourImage(v, u, :).  The colour
%   camera's pixels are slightly larger than the depth camera's, so a
%   surface both cameras see comes out without holes.  Where they differ:
%   the colour camera sits 25 mm to the depth camera's right, so beside the
%   left edge of a near object it sees a strip of the background that the
%   depth camera cannot (0 there, the two cameras' shadow), and at an
%   object's edge the nearer surface wins the pixels the two share; a
%   surface seen at a steep angle can leave single pixels at 0.  Depth
%   pixels with no reading (the projector's shadow, out of range) give
%   nothing, as in the depth image.
%
%   calibration defaults to the nominal model, korvanel_calibration(); it
%   is checked and used as korvanel_pointcloud uses it.  Where the compiled
%   companion korvanel_align_core is on the path it does the work; the
%   result is the same to the bit.
%
%   Bad arguments raise errors with the identifier Korvanel:align.
%
%   Example:
%     [d, c] = korvanel(1);
%     [d, c] = korvanel(2);
%     [colourOnDepth, depthOnColour] = korvanel_align(d, c);
%     [unused, colourImage] = korvanel_images(d, c);
%     subplot(1, 2, 1); image(colourImage); axis image; title('colour');
%     subplot(1, 2, 2); imagesc(depthOnColour, [0 4095]); axis image; title('depth on colour (mm)');
%
%   See also korvanel_pointcloud, korvanel_images, korvanel_calibration, korvanel_record.
  if nargin < 2 || nargin > 3
    error('Korvanel:align', 'korvanel_align takes (depth, colour) or (depth, colour, calibration) as inputs.');
  end
  if nargin < 3
    calibration = [];
  end
  [calibration, values] = korvanel_frame_inputs(depth, colour, calibration, 'Korvanel:align', false);

  if exist('korvanel_align_core', 'file') == 3
    [colourOnDepth, depthOnColour] = korvanel_align_core(depth, colour, values);
    return;
  end

  g = korvanel_geometry();
  r = korvanel_register(depth, calibration, true);
  depthOnColour = reshape(r.nearest * 1000, g.rows, g.columns);
  seen = r.inside(r.visible);
  first = r.sample(r.visible);
  colourOnDepth = zeros(g.rows * g.columns, g.planes, 'uint8');
  colourOnDepth(r.pixel(seen), :) = uint8([colour(first), colour(first + 1), colour(first + 2)]);
  colourOnDepth = reshape(colourOnDepth, g.rows, g.columns, g.planes);
end

%!test
%! % A wall 2 m ahead, square on: on colour pixels it stays 2 m, as seen
%! % from 25 mm to the side, with the colour camera's wider field.
%! depth = 2000 * ones(480, 640);
%! colour = repmat(reshape([10 20 30], 1, 1, 3), [480 640 1]);
%! colour = reshape(permute(colour, [3 2 1]), 480, 640, 3);
%! [cod, doc] = korvanel_align(depth, colour);
%! assert(size(cod), [480 640 3]);
%! assert(class(cod), 'uint8');
%! assert(doc(240, 320), 2000, 1e-9);
%! assert(squeeze(cod(240, 320, :)), uint8([10; 20; 30]));
%! % The depth camera's narrower view leaves the colour image's rim empty.
%! assert(doc(1, 1), 0);
%! assert(all(doc(doc > 0) == doc(240, 320)));
%!error <Korvanel:align|takes> korvanel_align(zeros(480, 640))
