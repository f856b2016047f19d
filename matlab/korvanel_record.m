function stats = korvanel_record(folder, seconds, varargin)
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
%     sensor-depth/<t>.png  the module's own depth frame, 16-bit
%                         millimetres in the depth camera's pixels, so that
%                         korvanel_replay gives back exactly what was
%                         captured (TUM readers ignore it)
%     rgb.txt, depth.txt  three comment lines, then "<t> <file>" a frame
%     associations.txt    "<t> rgb/<t>.png <t> depth/<t>.png" a pair
%     camera_intrinsic.json  the colour camera's intrinsics in the form
%                         Open3D's read_pinhole_camera_intrinsic reads
%     calibration.json    the whole calibration used, and rowsRead: the
%                         seconds the sensor takes to read a frame's rows
%                         (0.030 for a real sensor, 0 for the simulated
%                         one), which korvanel_fuse takes on playback
%     accelerometer.txt   the sensor's accelerometer at each pair, in the
%                         layout's own form: "<t> ax ay az", m/s^2 in the
%                         sensor's accelerometer axes (x left, y up, z
%                         ahead: korvanel_frame_info's turned half a turn
%                         about the optical axis), as public sequences ship
%                         it; only pairs with a reading
%     frame_info.txt      each pair's frames as the sensor gave them: "<t>
%                         depth-seconds depth-frame colour-seconds
%                         colour-frame tilt" (korvanel_frame_info's
%                         timestamps, frame numbers and tilt, nan for none),
%                         which korvanel_replay serves back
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
%     lost     sensor periods (1/30 s) that passed between written pairs
%              without one: frames that did not come, or that came while
%              the recorder was busy; a warning (Korvanel:recordLost) says
%              so at the end when any were lost
%     dropped  [depth colour]: frames the sensor made that no capture
%              returned, from its frame numbers (korvanel_frame_info)
%     seconds  mean seconds per pair spent capturing (capture), aligning
%              (align) and writing (writing)
%
%   While it records it shows the pairs, their rate, the periods lost, the
%   frames dropped and the time left in the command window, once a second;
%   korvanel_record(..., 'quiet', true) shows nothing.
%
%   Each pair's images are written aside, checked whole and put in place
%   (never over a file already there) before its index lines, so a
%   recording cut short (Ctrl-C, a full disk) stays readable: the index
%   files list exactly the pairs on disk.  The folder is claimed as the
%   recording starts, so a second korvanel_record into the same folder
%   (even one started at the same moment into a new folder) raises
%   Korvanel:record and removes nothing of the first's.  A folder that is not empty, or cannot be
%   written, raises Korvanel:record before anything is captured, leaving
%   nothing of the call's behind, as do bad arguments; a write that fails
%   during the recording raises Korvanel:record saying how many pairs were
%   kept.
%   Where the compiled companion korvanel_record_core is on the path it
%   writes the files; elsewhere imwrite does.
%
%   Example:
%     folder = tempname();
%     stats = korvanel_record(folder, 2);
%     fprintf('%d pairs, %d missed, %d lost\n', stats.frames, stats.missed, stats.lost);
%
%   See also korvanel_align, korvanel_calibration, korvanel_preview, korvanel_replay.
  if nargin < 2
    error('Korvanel:record', 'korvanel_record takes (folder, seconds), (folder, seconds, calibration) and then ''quiet'', true or false.');
  end
  [calibration, quiet] = record_options(varargin);
  folder = korvanel_name_input(folder, 'folder', 'Korvanel:record');
  if ~isnumeric(seconds) || ~isscalar(seconds) || ~isreal(seconds) || ~isfinite(seconds) || seconds <= 0
    error('Korvanel:record', 'seconds must be a positive, finite number.');
  end
  if isempty(calibration) && isnumeric(calibration)
    calibration = korvanel_calibration();
  end
  values = korvanel_calibration_values(calibration, 'Korvanel:record');
  % The frames' own info where the companion that reads it is built.
  noted = exist('korvanel_frameinfo_core', 'file') == 3;
  extra = cell(0, 2);
  if noted
    extra = {'accelerometer.txt', sprintf('# accelerometer data\n# recorded by korvanel_record\n# timestamp ax ay az\n'); ...
             'frame_info.txt', sprintf(['# the sensor''s own frame info of each pair\n# recorded by korvanel_record\n' ...
                                        '# timestamp depth-seconds depth-frame colour-seconds colour-frame tilt\n'])};
  end
  folder = korvanel_prepare_recording(folder, calibration, korvanel_sensor_rows_read(), 'Korvanel:record', extra);
  compiled = exist('korvanel_record_core', 'file') == 3;
  folder_bytes = double(unicode2native(folder, 'UTF-8'));

  [d, c] = korvanel(1); %#ok<ASGLU>
  period = 1 / 30;
  frames = 0;
  missed = 0;
  lost = 0;
  dropped = [0 0];
  last = [];  % the time of the last pair written
  spent = zeros(1, 3);  % capture, align, writing
  shown = '';
  [epoch, started] = korvanel_clock_start();
  next_progress = 1;
  while toc(started) < seconds
    t = tic;
    [d, c] = korvanel(2);
    now = toc(started);
    % The time as the file names give it, so that the periods lost are
    % those the index files show.
    stamp = round((epoch + now) * 1e6) / 1e6;
    spent(1) = spent(1) + toc(t);
    info = [];
    if noted
      try
        info = korvanel_frame_info();
        dropped = [info.depth.dropped, info.colour.dropped];
      catch
        % Another module in korvanel's place (a wrapper of its own, a
        % copy): its runtime's notes are not these; the pairs go on
        % without them.
        noted = false;
      end
    end
    if ~quiet && now >= next_progress
      shown = show_progress(shown, frames, now, lost, max(dropped), seconds);
      next_progress = floor(now) + 1;
    end
    % The module says a frame did not come by leaving its output all zeros.
    if ~any(d(:)) || ~any(c(:))
      missed = missed + 1;
      continue;
    end
    try
      if compiled
        t = tic;
        korvanel_record_core(folder_bytes, stamp, d, c, values);
        spent(3) = spent(3) + toc(t);
      else
        t = tic;
        [unused, depth_on_colour] = korvanel_align(d, c, calibration); %#ok<ASGLU>
        spent(2) = spent(2) + toc(t);
        t = tic;
        write_pair(folder, stamp, d, c, depth_on_colour);
        spent(3) = spent(3) + toc(t);
      end
      if noted
        append_frame_info(folder, stamp, info);
      end
    catch failure
      finish_progress(shown);
      error('Korvanel:record', '%s; the recording in %s keeps the %d pairs before it.', ...
            korvanel_core_message(failure, 'korvanel_record_core'), folder, frames);
    end
    if ~isempty(last)
      lost = lost + max(0, round((stamp - last) / period) - 1);
    end
    last = stamp;
    frames = frames + 1;
  end
  if ~quiet
    shown = show_progress(shown, frames, toc(started), lost, max(dropped), seconds);
  end
  finish_progress(shown);
  per_frame = spent / max(frames, 1);
  stats = struct('frames', frames, 'missed', missed, 'lost', lost, 'dropped', dropped, ...
                 'seconds', struct('capture', per_frame(1), 'align', per_frame(2), 'writing', per_frame(3)));
  if lost > 0
    warning('Korvanel:recordLost', ['korvanel_record: %d sensor periods passed without a pair written ' ...
                                    '(frames that did not come, or came while the recorder was busy).'], lost);
  end
end

% The optional calibration, then 'quiet', true or false.
function [calibration, quiet] = record_options(options)
  calibration = [];
  quiet = false;
  if ~isempty(options) && ~(ischar(options{1}) && strcmpi(options{1}, 'quiet'))
    calibration = options{1};
    options = options(2:end);
  end
  if isempty(options)
    return;
  end
  if numel(options) ~= 2 || ~ischar(options{1}) || ~strcmpi(options{1}, 'quiet') || ...
     ~(islogical(options{2}) || isnumeric(options{2})) || ~isscalar(options{2})
    error('Korvanel:record', 'korvanel_record takes (folder, seconds), (folder, seconds, calibration) and then ''quiet'', true or false.');
  end
  quiet = logical(options{2});
end

% One line of progress, written over the one before it.
function shown = show_progress(shown, frames, elapsed, lost, dropped, seconds)
  text = sprintf('korvanel_record: %d pairs, %.1f pairs/s, %d lost, %d dropped, %d s left', ...
                 frames, frames / max(elapsed, eps), lost, dropped, max(0, ceil(seconds - elapsed)));
  fprintf('%s%s', repmat(sprintf('\b'), 1, numel(shown)), text);
  shown = text;
end

function finish_progress(shown)
  if ~isempty(shown)
    fprintf('\n');
  end
end

% The pair through imwrite, where no compiled core is built: each image
% aside, read back and compared, then put in place without replacing
% anything, then the index lines, each measured; whatever stops it part
% way leaves no image that the index does not list and the index files as
% they were.
function write_pair(folder, stamp, depth, colour, depth_on_colour)
  name = sprintf('%.6f', stamp);
  [sensor_depth, colour_image] = korvanel_images(depth, colour);
  images = {'rgb', colour_image; 'depth', uint16(depth_on_colour * 5); 'sensor-depth', uint16(sensor_depth)};
  placed = {};
  cleanup = onCleanup(@() remove_unlisted(folder, name)); %#ok<NASGU>
  for k = 1:size(images, 1)
    target = fullfile(folder, images{k, 1}, [name '.png']);
    partial = [target '.part.png'];
    imwrite(images{k, 2}, partial);
    % imwrite only warns when the disk is full: the file must read back
    % as the image written.
    whole = false;
    try
      whole = isequal(imread(partial), images{k, 2});
    catch
    end
    if ~whole
      error('Korvanel:record', 'cannot write %s: the image did not reach the disk whole (disk full?).', target);
    end
    message = korvanel_file('place', partial, target);
    if ~isempty(message)
      error('Korvanel:record', 'cannot write %s: %s', target, message);
    end
    placed{end + 1} = target; %#ok<AGROW>
  end
  rgb = ['rgb/' name '.png'];
  aligned = ['depth/' name '.png'];
  lines = {sprintf('%s %s\n', name, rgb), sprintf('%s %s\n', name, aligned), ...
           sprintf('%s %s %s %s\n', name, rgb, name, aligned)};
  indexes = fullfile(folder, {'rgb.txt', 'depth.txt', 'associations.txt'});
  lengths = zeros(1, 3);
  for k = 1:3
    lengths(k) = korvanel_file('size', indexes{k});
    fid = fopen(indexes{k}, 'a');
    if fid >= 0
      fwrite(fid, lines{k}, 'uint8');
      fclose(fid);
    end
    if lengths(k) < 0 || korvanel_file('size', indexes{k}) ~= lengths(k) + numel(lines{k})
      for j = 1:k
        cut_back(indexes{j}, lengths(j));
      end
      for j = 1:numel(placed)
        korvanel_file('remove', placed{j});
      end
      error('Korvanel:record', 'cannot add to %s: the line did not reach the disk whole (disk full?).', indexes{k});
    end
  end
end

% The pair's lines of accelerometer.txt (where the sensor gave a reading:
% turned into the layout's axes) and frame_info.txt, each measured; a line
% that does not reach the disk whole is cut back off, and the pair stays
% without it.
function append_frame_info(folder, stamp, info)
  name = sprintf('%.6f', stamp);
  lines = {};
  files = {};
  a = info.accelerometer;
  if all(isfinite(a))
    files{end + 1} = fullfile(folder, 'accelerometer.txt');
    lines{end + 1} = sprintf('%s %.6f %.6f %.6f\n', name, -a(1), -a(2), a(3));
  end
  files{end + 1} = fullfile(folder, 'frame_info.txt');
  lines{end + 1} = sprintf('%s %.3f %d %.3f %d %s\n', name, info.depth.timestamp, info.depth.frame, ...
                           info.colour.timestamp, info.colour.frame, tilt_text(info.tilt));
  for k = 1:numel(files)
    length = korvanel_file('size', files{k});
    fid = fopen(files{k}, 'a');
    if fid >= 0
      fwrite(fid, lines{k}, 'uint8');
      fclose(fid);
    end
    if length < 0 || korvanel_file('size', files{k}) ~= length + numel(lines{k})
      cut_back(files{k}, length);
      error('Korvanel:record', 'cannot add to %s: the line did not reach the disk whole (disk full?).', files{k});
    end
  end
end

function text = tilt_text(tilt)
  if isfinite(tilt)
    text = sprintf('%.2f', tilt);
  else
    text = 'nan';
  end
end

% An index file cut back to its first LENGTH bytes: the host has no
% truncate, so the kept bytes are written aside and put in its place.
function cut_back(index, length)
  if length < 0
    return;
  end
  fid = fopen(index, 'r');
  if fid < 0
    return;
  end
  kept = fread(fid, length, 'uint8=>uint8').';
  fclose(fid);
  if numel(kept) == length
    korvanel_write_file(index, {kept}, 'Korvanel:record');
  end
end

% Removes the pair NAME's partial files and, unless it made it into
% associations.txt (its last line), its images.
function remove_unlisted(folder, name)
  fid = fopen(fullfile(folder, 'associations.txt'), 'r');
  tail = '';
  if fid >= 0
    fseek(fid, 0, 'eof');
    fseek(fid, -min(ftell(fid), 200), 'eof');
    tail = fread(fid, Inf, 'char=>char').';
    fclose(fid);
  end
  listed = ~isempty(strfind(tail, ['depth/' name '.png']));
  for sub = {'rgb', 'depth', 'sensor-depth'}
    target = fullfile(folder, sub{1}, [name '.png']);
    if ~listed
      korvanel_file('remove', target);
    end
    korvanel_file('remove', [target '.part.png']);
  end
end
