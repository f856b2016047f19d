function varargout = korvanel_demo(output_folder, pairs)
%KORVANEL_DEMO Captures frame pairs with korvanel and saves the last one, or scans a synthetic room.
%
%   korvanel_demo(FOLDER, N) initialises the sensor, captures N frame pairs
%   (default 30), prints how many arrived and the median time of a capture
%   call, and writes the last pair to FOLDER as depth.png (depth colour-mapped
%   from near = blue to far = red, pixels with no reading black) and
%   colour.png.  FOLDER defaults to 'korvanel-demo' in the current folder.
%
%   korvanel_demo('scan') scans without hardware: it makes the synthetic
%   room (korvanel_synthetic_room: 8 s of a camera moving through a room,
%   with its ground truth) in a new temporary folder, plays it at its
%   recorded pace (korvanel_replay) through a live scan (korvanel_fuse),
%   with the live view where there is a display (the model growing beside
%   the colour image; c in the window shows the model in its own colours),
%   and writes the mesh to room.ply in that folder.  It prints what it
%   scanned and where it wrote.  korvanel_demo('scan', FOLDER) makes the
%   room in FOLDER instead (created if need be; a recording already there
%   is refused); model = korvanel_demo('scan', ...) also returns the
%   model, as korvanel_fuse gives it.  (A capture demo into a folder named
%   scan: korvanel_demo(fullfile(pwd, 'scan')).)  Errors have the
%   identifier Korvanel:demo, and those of the helpers it calls theirs.
%
%   Example: a scan on any machine, then the same room at 2 cm.
%     model = korvanel_demo('scan');
%     fprintf('%d fused, %d lost; %d faces\n', size(model.trajectory, 1), numel(model.lost), size(model.faces, 1));
%
%   See also korvanel, korvanel_images, korvanel_preview, korvanel_fuse,
%   korvanel_synthetic_room, korvanel_replay, korvanel_write_mesh.
  if nargin >= 1 && ischar(output_folder) && strcmp(output_folder, 'scan')
    folder = '';
    if nargin >= 2
      folder = korvanel_name_input(pairs, 'the scan demo''s folder', 'Korvanel:demo');
    end
    model = scan_demo(folder);
    if nargout > 0
      varargout{1} = model;
    end
    return;
  end
  if nargout > 0
    error('Korvanel:demo', 'korvanel_demo returns a model only with ''scan''.');
  end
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

% The scan demo: the synthetic room made in FOLDER (a new temporary one
% where ''), played through a live scan at its recorded pace, and its
% mesh written there.
function model = scan_demo(folder)
  seconds = 8;
  if isempty(folder)
    folder = tempname();
  elseif exist(fullfile(folder, 'rgb.txt'), 'file')
    error('Korvanel:demo', 'the scan demo''s folder %s holds a recording already: give a new or empty folder.', folder);
  end
  fprintf('making %g s of the synthetic room in %s ...\n', seconds, folder);
  korvanel_synthetic_room(folder, seconds);
  korvanel_replay(folder, 'pace', 'recorded');
  % The live sensor chosen again however the scan ends.
  restore = onCleanup(@() korvanel_replay([]));
  model = korvanel_fuse(round(30 * seconds));
  clear restore;
  file = fullfile(folder, 'room.ply');
  korvanel_write_mesh(file, model);
  fprintf('scanned %d pairs (%d fused, %d lost): %d vertices, %d faces, written to %s\n', ...
          size(model.trajectory, 1) + numel(model.lost), size(model.trajectory, 1), numel(model.lost), ...
          size(model.vertices, 1), size(model.faces, 1), file);
end

%!error <only with 'scan'> m = korvanel_demo(tempname());
%!error <the scan demo's folder must be> korvanel_demo('scan', 5);
