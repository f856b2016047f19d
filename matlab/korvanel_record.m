function stats = korvanel_record(folder, seconds, calibration)
%KORVANEL_RECORD Records frame pairs into a folder in the TUM RGB-D layout.
%
%   stats = korvanel_record(FOLDER, SECONDS) initialises the sensor,
%   captures frame pairs at the sensor's rate for SECONDS and writes each
%   pair into FOLDER (created if it is not there; it must be empty) as
%
%     rgb/<t>.png         the colour image, 8-bit RGB
%     depth/<t>.png       the depth aligned to the colour image (as
%                         korvanel_align gives it), 16-bit, 5000 units per
%                         metre, 0 for no reading
%     rgb.txt, depth.txt  three comment lines, then "<t> <file>" a frame
%     associations.txt    "<t> rgb/<t>.png <t> depth/<t>.png" a pair
%     camera_intrinsic.json  the colour camera's intrinsics in the form
%                         Open3D's read_pinhole_camera_intrinsic reads
%     calibration.json    the whole calibration used
%
%   <t> is the capture time in seconds since 1970 (UTC), with six
%   decimals.  Open3D and most RGB-D SLAM and reconstruction tools read the
%   folder as it stands (the README shows how).  A pair is written only when
%   both of its frames came.
%
%   stats = korvanel_record(FOLDER, SECONDS, CALIBRATION) aligns with a
%   calibration of your own (see korvanel_calibration).  stats has
%     frames   frame pairs written
%     missed   captures in which the depth or the colour frame did not come
%     seconds  mean seconds per pair spent capturing (capture), aligning
%              (align) and writing (writing)
%
%   Each pair's images are written aside and put in place whole before its
%   index lines, so a recording cut short (Ctrl-C, a full disk) stays
%   readable: the index files list exactly the pairs on disk.  A folder
%   that is not empty, or cannot be written, raises Korvanel:record before
%   anything is captured, as do bad arguments; a write that fails during
%   the recording raises Korvanel:record saying how many pairs were kept.
%   Where the compiled companion korvanel_record_core is on the path it
%   writes the files; elsewhere imwrite does.
%
%   Example:
%     folder = tempname();
%     stats = korvanel_record(folder, 2);
%     fprintf('%d pairs, %d missed\n', stats.frames, stats.missed);
%
%   See also korvanel_align, korvanel_calibration, korvanel_preview.
  if nargin < 2 || nargin > 3
    error('Korvanel:record', 'korvanel_record takes (folder, seconds) or (folder, seconds, calibration).');
  end
  if isstring(folder) && isscalar(folder)
    folder = char(folder);
  end
  if ~ischar(folder) || isempty(folder) || size(folder, 1) ~= 1
    error('Korvanel:record', 'folder must be a non-empty character row vector or string.');
  end
  if ~isnumeric(seconds) || ~isscalar(seconds) || ~isreal(seconds) || ~isfinite(seconds) || seconds <= 0
    error('Korvanel:record', 'seconds must be a positive, finite number.');
  end
  if nargin < 3 || (isempty(calibration) && isnumeric(calibration))
    calibration = korvanel_calibration();
  end
  values = korvanel_calibration_values(calibration, 'Korvanel:record');
  folder = prepare_folder(folder, calibration);
  compiled = exist('korvanel_record_core', 'file') == 3;
  aligning = exist('korvanel_pointcloud_core', 'file') == 3;
  folder_bytes = double(unicode2native(folder, 'UTF-8'));

  [d, c] = korvanel(1); %#ok<ASGLU>
  frames = 0;
  missed = 0;
  spent = zeros(1, 3);  % capture, align, writing
  [epoch, started] = clock_start();
  while toc(started) < seconds
    t = tic;
    [d, c] = korvanel(2);
    stamp = epoch + toc(started);
    spent(1) = spent(1) + toc(t);
    % The module says a frame did not come by leaving its output all zeros.
    if ~any(d(:)) || ~any(c(:))
      missed = missed + 1;
      continue;
    end
    t = tic;
    if aligning
      depth_on_colour = korvanel_pointcloud_core(d, c, values, 3);  % job 3: depth on colour alone
    else
      [unused, depth_on_colour] = korvanel_align(d, c, calibration); %#ok<ASGLU>
    end
    spent(2) = spent(2) + toc(t);
    t = tic;
    try
      if compiled
        korvanel_record_core(folder_bytes, stamp, c, depth_on_colour);
      else
        write_pair(folder, stamp, c, depth_on_colour);
      end
    catch failure
      error('Korvanel:record', '%s; the recording in %s keeps the %d pairs before it.', ...
            failure.message, folder, frames);
    end
    spent(3) = spent(3) + toc(t);
    frames = frames + 1;
  end
  per_frame = spent / max(frames, 1);
  stats = struct('frames', frames, 'missed', missed, ...
                 'seconds', struct('capture', per_frame(1), 'align', per_frame(2), 'writing', per_frame(3)));
end

% The empty recording: its folders, index headers, intrinsics and
% calibration, or Korvanel:record before anything is captured.
function folder = prepare_folder(folder, calibration)
  if exist('OCTAVE_VERSION', 'builtin')
    folder = tilde_expand(folder);
  end
  if isfolder(folder)
    listed = dir(folder);
    if numel(listed) > 2
      error('Korvanel:record', 'cannot record into %s: it is not empty (record into a new or empty folder).', folder);
    end
  elseif isfile(folder)
    error('Korvanel:record', 'cannot record into %s: it is a file, not a folder.', folder);
  else
    [made, message] = mkdir(folder);
    if ~made
      error('Korvanel:record', 'cannot record into %s: %s', folder, message);
    end
  end
  for sub = {'rgb', 'depth'}
    [made, message] = mkdir(fullfile(folder, sub{1}));
    if ~made
      error('Korvanel:record', 'cannot record into %s: %s', folder, message);
    end
  end
  c = calibration.colour;
  d = calibration.depth;
  files = { ...
    'rgb.txt', sprintf('# colour images\n# recorded by korvanel_record\n# timestamp filename\n'); ...
    'depth.txt', sprintf('# depth maps, aligned to the colour images, 5000 units per metre\n# recorded by korvanel_record\n# timestamp filename\n'); ...
    'associations.txt', ''; ...
    'camera_intrinsic.json', sprintf(['{\n  "width": 640,\n  "height": 480,\n' ...
                                      '  "intrinsic_matrix": [%.15g, 0, 0, 0, %.15g, 0, %.15g, %.15g, 1]\n}\n'], ...
                                     c.fx, c.fy, c.cx, c.cy); ...
    'calibration.json', sprintf(['{\n  "depth": {"fx": %.15g, "fy": %.15g, "cx": %.15g, "cy": %.15g},\n' ...
                                 '  "colour": {"fx": %.15g, "fy": %.15g, "cx": %.15g, "cy": %.15g},\n' ...
                                 '  "rotation": [[%.15g, %.15g, %.15g], [%.15g, %.15g, %.15g], [%.15g, %.15g, %.15g]],\n' ...
                                 '  "translation": [%.15g, %.15g, %.15g],\n' ...
                                 '  "convention": "a depth-camera point p (metres) is at rotation * p + translation ' ...
                                 'in the colour camera"\n}\n'], ...
                                d.fx, d.fy, d.cx, d.cy, c.fx, c.fy, c.cx, c.cy, calibration.rotation.', ...
                                calibration.translation)};
  for k = 1:size(files, 1)
    try
      korvanel_write_file(fullfile(folder, files{k, 1}), {files{k, 2}}, 'Korvanel:record');
    catch failure
      error('Korvanel:record', 'cannot record into %s: %s', folder, failure.message);
    end
  end
end

% Seconds since 1970 (UTC) at a tic, so that the capture times are that
% plus the monotonic toc.
function [epoch, started] = clock_start()
  started = tic;
  if exist('OCTAVE_VERSION', 'builtin')
    epoch = time();
  else
    epoch = posixtime(datetime('now', 'TimeZone', 'UTC'));
  end
end

% The pair through imwrite, where no compiled core is built: each image
% aside and renamed, then the index lines; whatever stops it part way
% leaves no image that the index does not list.
function write_pair(folder, stamp, colour, depth_on_colour)
  name = sprintf('%.6f', stamp);
  [unused, colour_image] = korvanel_images([], colour); %#ok<ASGLU>
  images = {[name '.png'], 'rgb', colour_image; [name '.png'], 'depth', uint16(depth_on_colour * 5)};
  cleanup = onCleanup(@() remove_unlisted(folder, name)); %#ok<NASGU>
  for k = 1:2
    target = fullfile(folder, images{k, 2}, images{k, 1});
    imwrite(images{k, 3}, [target '.part.png']);
    message = korvanel_file('move', [target '.part.png'], target);
    if ~isempty(message)
      error('Korvanel:record', 'cannot write %s: %s', target, message);
    end
  end
  rgb = ['rgb/' name '.png'];
  depth = ['depth/' name '.png'];
  lines = {sprintf('%s %s\n', name, rgb), sprintf('%s %s\n', name, depth), ...
           sprintf('%s %s %s %s\n', name, rgb, name, depth)};
  indexes = {'rgb.txt', 'depth.txt', 'associations.txt'};
  for k = 1:3
    fid = fopen(fullfile(folder, indexes{k}), 'a');
    fprintf(fid, '%s', lines{k});
    fclose(fid);
  end
end

% Unless the pair NAME made it into associations.txt (its last line),
% removes its images and their partial files.
function remove_unlisted(folder, name)
  fid = fopen(fullfile(folder, 'associations.txt'), 'r');
  tail = '';
  if fid >= 0
    fseek(fid, 0, 'eof');
    fseek(fid, -min(ftell(fid), 200), 'eof');
    tail = fread(fid, Inf, 'char=>char').';
    fclose(fid);
  end
  if ~isempty(strfind(tail, ['depth/' name '.png']))
    return;
  end
  for sub = {'rgb', 'depth'}
    target = fullfile(folder, sub{1}, [name '.png']);
    korvanel_file('remove', target);
    korvanel_file('remove', [target '.part.png']);
  end
end
