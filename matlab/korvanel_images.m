function [depthImage, colourImage] = korvanel_images(depth, colour)
%KORVANEL_IMAGES Upright images from the two outputs of a korvanel capture.
%
%   [depthImage, colourImage] = korvanel_images(depth, colour) takes the two
%   outputs of [depth, colour] = korvanel(2) exactly as they come (the
%   sensor's pixels in the sensor's order) and returns them as images:
%
%     depthImage   480 x 640 double, millimetres, 0 where there is no reading
%     colourImage  480 x 640 x 3 uint8, red, green, blue
%
%   Row 1 is the top of the picture and column 1 its left edge, so
%   imagesc(depthImage) and image(colourImage) show them upright.  They are
%   the same as the one-line expressions in "help korvanel":
%
%     depthImage  = reshape(depth, 640, 480).';
%     colourImage = uint8(permute(reshape(colour, 3, 640, 480), [3 2 1]));
%
%   depthImage = korvanel_images(depth) gives the depth image alone, and
%   [~, colourImage] = korvanel_images([], colour) the colour image alone; an
%   empty input gives an empty output.
%
%   Colour samples become bytes as uint8() makes them (rounded, clamped to
%   0..255).  Where the compiled companion korvanel_images_core is on
%   the path it does the work; the result is the same.
%
%   An input that is not what korvanel returns (a real, full double array of
%   480 x 640 for depth, 480 x 640 x 3 for colour) raises an error with the
%   identifier Korvanel:images.
%
%   Example:
%     [d, c] = korvanel(1);
%     [d, c] = korvanel(2);
%     [depthImage, colourImage] = korvanel_images(d, c);
%     subplot(1, 2, 1); imagesc(depthImage); axis image; colorbar
%     subplot(1, 2, 2); image(colourImage); axis image
%
%   See also korvanel, korvanel_preview, korvanel_pointcloud.
  if nargin < 1 || nargin > 2
    error('Korvanel:images', 'korvanel_images takes one or two inputs: (depth) or (depth, colour).');
  end
  if nargin < 2
    colour = [];
  end
  g = korvanel_geometry();
  korvanel_check_frame(depth, 'depth', [g.rows g.columns], 'Korvanel:images', true);
  korvanel_check_frame(colour, 'colour', [g.rows g.columns g.planes], 'Korvanel:images', true);

  if nargout < 2
    colour = [];  % the colour image is not wanted: not made
  end
  if exist('korvanel_images_core', 'file') == 3
    % The compiled core, where it is built, gives the same in a fraction
    % of the time.
    [depthImage, colourImage] = korvanel_images_core(depth, colour);
    if isempty(depthImage)
      depthImage = [];
    end
    if isempty(colourImage)
      colourImage = [];
    end
    return;
  end
  depthImage = [];
  if ~isempty(depth)
    depthImage = reshape(depth, g.columns, g.rows).';
  end
  colourImage = [];
  if ~isempty(colour)
    % Narrowing to bytes first leaves an eighth of the data to move; uint8
    % rounds and clamps any sample, as every helper does.
    colourImage = permute(reshape(uint8(colour), g.planes, g.columns, g.rows), [3 2 1]);
  end
end

%!test
%! depth = reshape(0:640*480-1, 480, 640);
%! colour = reshape(mod(0:640*480*3-1, 256), [480 640 3]);
%! [di, ci] = korvanel_images(depth, colour);
%! assert(di, reshape(depth, 640, 480).');
%! assert(ci, uint8(permute(reshape(colour, 3, 640, 480), [3 2 1])));
%! assert(class(ci), 'uint8');
%!test
%! % Storage element k (zero-based) is sensor row floor(k/640), column mod(k, 640).
%! depth = zeros(480, 640);
%! depth(2) = 7;                  % row 0, column 1
%! depth(641) = 9;                % row 1, column 0
%! assert(find(korvanel_images(depth)), [2; 481]);
%! assert(korvanel_images(depth)([1 2], [1 2]), [0 7; 9 0]);
%!test
%! colour = zeros(480, 640, 3);
%! colour(1:3) = [10 20 30];      % red, green, blue of the top-left pixel
%! [d, ci] = korvanel_images([], colour);
%! assert(isempty(d));
%! assert(squeeze(ci(1, 1, :)), uint8([10; 20; 30]));
%!error <Korvanel:images|must be a real, full 480 x 640 double> korvanel_images(zeros(640, 480))
%!error <must be a real, full 480 x 640 x 3> korvanel_images([], zeros(480, 640))
