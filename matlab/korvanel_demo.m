function korvanel_demo(output_folder, pairs)
%KORVANEL_DEMO Captures frame pairs with korvanel and saves the last one.
%
%   korvanel_demo(FOLDER, N) initialises the sensor, captures N frame pairs
%   (default 30), prints how many arrived and the median time of a capture
%   call, and writes the last pair to FOLDER as depth.png (depth colour-mapped
%   from near = blue to far = red, pixels with no reading black) and
%   colour.png.  FOLDER defaults to 'korvanel-demo' in the current folder.
%
%   See also korvanel, korvanel_images, korvanel_preview.
  if nargin < 1 || isempty(output_folder)
    output_folder = fullfile(pwd, 'korvanel-demo');
  end
  if nargin < 2
    pairs = 30;
  end

  [depth, colour] = korvanel(1); %#ok<ASGLU>
  seconds = zeros(1, pairs);
  depth_arrived = 0;
  colour_arrived = 0;
  for i = 1:pairs
    started = tic;
    [depth, colour] = korvanel(2);
    seconds(i) = toc(started);
    depth_arrived = depth_arrived + any(depth(:));
    colour_arrived = colour_arrived + any(colour(:));
  end
  fprintf('captured %d of %d depth frames and %d of %d colour frames\n', ...
          depth_arrived, pairs, colour_arrived, pairs);
  if depth_arrived == 0 && colour_arrived == 0
    fprintf(['no frame came from the sensor: check that it is plugged in and powered, that ' ...
             'its viewer shows pictures, and that this session may open it; nothing written\n']);
    return;
  end
  fprintf('median capture call: %.1f ms (%.1f frame pairs per second)\n', ...
          1000 * median(seconds), 1 / median(seconds));

  % The outputs hold the sensor's pixels row by row; korvanel_images makes
  % them into ordinary upright images.
  [depth_image, colour_image] = korvanel_images(depth, colour);

  map = jet(256);
  readings = depth_image(depth_image > 0);
  near = 0;
  far = 1;
  if ~isempty(readings)
    near = min(readings);
    far = max(readings);
  end
  index = 1 + round(255 * (depth_image - near) / max(far - near, 1));
  index = min(max(index, 1), 256);
  depth_rgb = reshape(map(index(:), :), [size(depth_image) 3]);
  depth_rgb(repmat(depth_image == 0, [1 1 3])) = 0;

  if ~exist(output_folder, 'dir')
    mkdir(output_folder);
  end
  imwrite(depth_rgb, fullfile(output_folder, 'depth.png'));
  imwrite(colour_image, fullfile(output_folder, 'colour.png'));
  if isempty(readings)
    fprintf('no depth readings; ');
  else
    fprintf('depth %d..%d mm; ', near, far);
  end
  fprintf('wrote %s and %s\n', fullfile(output_folder, 'depth.png'), fullfile(output_folder, 'colour.png'));
end
