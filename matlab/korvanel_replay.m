function [info, source] = korvanel_replay(folder, varargin)
%KORVANEL_REPLAY Plays a recording back through korvanel, in place of the sensor.
%
%   korvanel_replay(folder) chooses the recording in folder (the TUM RGB-D
%   layout: one made by korvanel_record, a public TUM RGB-D sequence, or
%   another tool's) as the sensor for the next korvanel(1).  From then on
%   [depth, colour] = korvanel(2) returns its frame pairs exactly as a
%   capture from the sensor would (same sizes, classes, value ranges and
%   pixel order), so every helper runs on it unchanged, and
%   korvanel_calibration() returns the recording's camera model.
%
%   korvanel_replay([]) chooses the live sensor again, from the next
%   korvanel(1).
%
%   Options, as name and value pairs:
%     'pace'        'recorded' (the default): every pair once, in order,
%                   none before its recorded time (from korvanel(1)), so a
%                   fast loop plays at the recording's own speed and a slow
%                   one still sees every pair, later; 'fast': every pair
%                   once, at once, with no waiting (to process a data set
%                   as fast as the code can); 'live': as the sensor does,
%                   the pair due now, skipping any that came due while the
%                   caller was busy.
%     'loop'        true to start again after the last pair (default false).
%     'start'       the pair (1-based, up to 2147483646) that korvanel(1)
%                   starts at, or
%     'startTime'   a timestamp of the recording's: the first pair at or
%                   after it.  Every korvanel(1) starts there again.
%     'depthScale'  depth image units per metre (5000, the layout's own, by
%                   default; Open3D's folders often use 1000).
%
%   A pair not due within the module's wait (66 ms) leaves that capture's
%   outputs all zeros, as a frame that does not come, and the next capture
%   gets it.  At the end (not looping) the frames stop coming, as when a
%   sensor is unplugged: all zeros.
%
%   Recordings made by korvanel_record play back bit for bit: depth from
%   their sensor-depth/ images, the camera model (and the rows' reading
%   time, rowsRead, seconds) from calibration.json.
%   Other folders: depth from depth/ (aligned to colour; readings beyond
%   4095 mm become no reading), colour from rgb/, pairs from
%   associations.txt or else by timestamp as the layout's own tools pair
%   them (of all colour and depth timestamps less than 20 ms apart, the
%   closest first, each in one pair at most, a tie to the earlier colour
%   timestamp), and one camera for both images from camera_intrinsic.json
%   (else fx = fy = 525, cx = 319.5, cy = 239.5).  Nothing is ever written
%   into the folder.
%
%   Index files are text of up to 64 MB (a UTF-8 byte-order mark at the
%   start is skipped); timestamps are seconds written as decimal numbers,
%   from 0 up to 1e10; image paths are relative to the folder, without
%   '..' (and, on Windows, without ':', which there names a drive or a
%   data stream).  Images are regular files inside the folder, also once
%   every link on the way is followed, and each is checked again as it is
%   opened to play, so that a link made since the choice cannot lead out
%   of the folder.  A PNG longer than a 640 x 480 frame's can be (8 MB,
%   or a chunk of 2 MB), or whose image data inflates past the image, is
%   a damaged image.  Whatever the timestamps, every capture returns
%   within the module's wait.
%
%   info = korvanel_replay() returns [] while the live sensor is chosen,
%   else a struct with folder, kind ('korvanel_record' or 'TUM RGB-D'),
%   pace ('recorded', 'fast' or 'live', as chosen), pairs, duration (seconds), served (pairs served since korvanel(1)),
%   timestamp (the recording's, of the pair last served), ended (true
%   once the last pair was served, not looping), and problem and
%   problemFile (why and which image, when the last pair taken gave no
%   frame because an image could not be read or led out of the folder;
%   '' once a pair is served again), and rowsRead (seconds its frames'
%   rows took to read, top to bottom, as korvanel_fuse takes them:
%   calibration.json's rowsRead; 0.030, this kind of sensor's, for other
%   folders and for korvanel_record recordings made before it was written
%   down).  [info, source] =
%   korvanel_replay() also says in words what korvanel(1) starts; with no
%   outputs that is printed.  clear all does not undo the choice (the
%   modules stay loaded, as the sensor's streams do); korvanel_replay([])
%   does.
%
%   Errors have the identifier Korvanel:replay and name the folder and the
%   first bad file or line (an index past 64 MB, a line holding a NUL
%   byte, a timestamp that is not one, an image path that is absolute or
%   goes up a folder, an image that is missing, not a regular file, leads
%   outside the folder or has the wrong shape or is a palette image, a
%   camera file naming a key twice), or say what else is wrong with the
%   folder (a path longer than 4096 bytes).
%
%   Example: record two seconds, then play them back as fast as they read.
%     folder = tempname();
%     korvanel_record(folder, 2, 'quiet', true);
%     korvanel_replay(folder, 'pace', 'fast');
%     [depth, colour] = korvanel(1);
%     frames = 0;
%     while true
%       [depth, colour] = korvanel(2);
%       if ~any(depth(:)), break; end
%       frames = frames + 1;
%     end
%     info = korvanel_replay();
%     fprintf('%d of %d pairs played back\n', frames, info.pairs);
%     korvanel_replay([]);
%
%   See also korvanel, korvanel_record, korvanel_calibration, korvanel_preview.
  if nargin == 0
    need_core();
    [numbers, model, folder_bytes, problem, problem_file, source_bytes] = korvanel_replay_core(); %#ok<ASGLU>
    source = utf8_text(source_bytes);
    info = [];
    if numbers(1)
      kinds = {'TUM RGB-D', 'korvanel_record'};
      paces = {'recorded', 'fast', 'live'};
      info = struct('folder', utf8_text(folder_bytes), 'kind', kinds{numbers(2) + 1}, 'pace', paces{numbers(9) + 1}, ...
                    'pairs', numbers(5), 'duration', numbers(6), 'served', numbers(7), ...
                    'timestamp', numbers(8), 'ended', logical(numbers(3)), ...
                    'problem', utf8_text(problem), 'problemFile', utf8_text(problem_file), ...
                    'rowsRead', numbers(10));
      source = sprintf('%s, %s', source, info.folder);
    end
    if nargout == 0
      fprintf('korvanel(1) starts %s.\n', source);
      clear('info');
    end
    return;
  end
  if nargout > 0
    error('Korvanel:replay', 'korvanel_replay(folder, ...) and korvanel_replay([]) return nothing; korvanel_replay() gives the state.');
  end
  if isnumeric(folder) && isempty(folder) && nargin == 1
    need_core();
    korvanel_replay_core([]);
    return;
  end
  folder = korvanel_name_input(folder, 'folder', 'Korvanel:replay', ' (or [] for the live sensor)');
  [pace, loop, start, start_time, depth_scale] = replay_options(varargin);
  folder = absolute_folder(folder);
  need_core();
  try
    korvanel_replay_core(double(unicode2native(folder, 'UTF-8')), pace, loop, start, start_time, depth_scale);
  catch failure
    error('Korvanel:replay', 'cannot play back %s: %s', folder, korvanel_core_message(failure, 'korvanel_replay_core'));
  end
end

function need_core()
  if exist('korvanel_replay_core', 'file') ~= 3
    error('Korvanel:replay', 'playback needs korvanel_replay_core, the compiled companion built with the module.');
  end
end

% The options as the companion takes them: pace 0, 1, 2 (recorded, fast,
% live), loop 0 or 1, the start pair (0: by time) and time, the depth scale.
function [pace, loop, start, start_time, depth_scale] = replay_options(options)
  pace = 0;
  loop = 0;
  start = 0;
  start_time = -Inf;
  depth_scale = 5000;
  if mod(numel(options), 2) ~= 0
    error('Korvanel:replay', 'options come in pairs: a name (pace, loop, start, startTime, depthScale) and a value.');
  end
  given = {};
  for k = 1:2:numel(options)
    name = options{k};
    value = options{k + 1};
    if isa(name, 'string') && isscalar(name)
      name = char(name);
    end
    if isa(value, 'string') && isscalar(value)
      value = char(value);
    end
    if ~ischar(name) || size(name, 1) ~= 1
      error('Korvanel:replay', 'option names are pace, loop, start, startTime and depthScale.');
    end
    given{end + 1} = lower(name); %#ok<AGROW>
    switch lower(name)
      case 'pace'
        paces = {'recorded', 'fast', 'live'};
        found = find(strcmpi(value, paces));
        if ~ischar(value) || isempty(found)
          error('Korvanel:replay', 'pace must be ''recorded'', ''fast'' or ''live''.');
        end
        pace = found - 1;
      case 'loop'
        if ~isscalar(value) || ~(islogical(value) || isnumeric(value)) || ~isreal(value) || isnan(value)
          error('Korvanel:replay', 'loop must be true or false.');
        end
        loop = double(logical(value));
      case 'start'
        % The companion counts pairs in 32 bits.
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~(value >= 1 && value <= 2147483646) || ...
           value ~= fix(value)
          error('Korvanel:replay', 'start must be a pair number: a whole number from 1 to 2147483646.');
        end
        start = double(value);
      case 'starttime'
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~isfinite(value)
          error('Korvanel:replay', 'startTime must be a finite timestamp, in seconds as the recording gives them.');
        end
        start_time = double(value);
      case 'depthscale'
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~isfinite(value) || value <= 0
          error('Korvanel:replay', 'depthScale must be a positive number of depth units per metre.');
        end
        depth_scale = double(value);
      otherwise
        error('Korvanel:replay', 'unknown option %s: the options are pace, loop, start, startTime and depthScale.', name);
    end
  end
  if any(strcmp(given, 'start')) && any(strcmp(given, 'starttime'))
    error('Korvanel:replay', 'give start or startTime, not both.');
  end
end

% The folder as a full path, so that a later change of the current folder
% does not change which recording plays.
function folder = absolute_folder(folder)
  if exist('OCTAVE_VERSION', 'builtin')
    folder = tilde_expand(folder);
  end
  windows_absolute = numel(folder) >= 2 && (folder(2) == ':' || all(folder(1:2) == '\'));
  if folder(1) ~= '/' && ~(ispc() && windows_absolute)
    folder = fullfile(pwd(), folder);
  end
end

function text = utf8_text(bytes)
  if isempty(bytes)
    text = '';
  else
    text = native2unicode(uint8(bytes), 'UTF-8');
  end
end

%!test
%! fail('korvanel_replay(42)', 'folder must be');
%!test
%! fail('korvanel_replay(''.'', ''pace'', ''slow'')', 'pace must be');
%!test
%! fail('korvanel_replay(''.'', ''start'', 0)', 'start must be');
