function out = korvanel_fuse(first, varargin)
%KORVANEL_FUSE Scans a scene into a coloured 3D mesh: camera tracking and fusion.
%
%   model = korvanel_fuse(frames) initialises the sensor (korvanel(1)): the
%   live sensor, or the recording chosen with korvanel_replay; then tracks
%   the camera and fuses up to FRAMES frame pairs (fewer when a replay
%   ends) into a truncated signed distance volume with colour, and returns
%   its surface.  Each pair is tracked against the model fused so far: its
%   points against the model's surface (point to plane) and its colour's
%   brightness against the model's, so that a flat wall with a picture on
%   it still pins the camera; readings far from the model (something that
%   moved) barely pull, and space a pair sees as free through a surface
%   fades that surface within a few pairs, so what moves leaves no ghost.
%   The model is:
%
%     vertices    N x 3 double, metres, in the first fused frame's
%                 colour-camera coordinates, with korvanel_pointcloud's axes
%                 (x right, y down, z forward)
%     faces       M x 3 double, 1-based rows of vertices, wound so that
%                 cross(v2 - v1, v3 - v1) points out of the surface, toward
%                 the cameras that saw it.  Each vertex lies on an edge
%                 between two voxels of opposite sign; no vertex is
%                 repeated and no edge is in more than two faces; where the
%                 surface closes every edge is in exactly two (watertight).
%                 A vertex where two sheets of surface meet may be shared by
%                 two fans of faces (not every vertex is manifold).
%     colours     N x 3 uint8: the mean of the colour samples the voxels
%                 around each vertex got (each voxel's last 100 at most);
%                 black where no colour was seen
%     trajectory  K x 8, a row a fused pair: timestamp tx ty tz qx qy qz qw,
%                 the colour camera's pose (TUM's form; row 1 the
%                 identity); timestamps the recording's own when replaying,
%                 else the capture's time on the host's clock (seconds
%                 since 1970)
%     lost        the 1-based numbers of the pairs fed that were not fused:
%                 fewer than 1000 depth readings between 0.3 and 4 m (a
%                 sensor warming up, a hand over it), or tracking lost; the
%                 first pair with enough readings starts the model.  After
%                 a lost pair each pair is tried from the last pose fused
%                 and from the poses of the views kept of the scan so far
%                 (one wherever the camera had not been within 15 cm and
%                 15 degrees) most like it, and fusing resumes, at the pose
%                 found, once one matches: point the camera back at
%                 somewhere it has seen
%     relocalised the 1-based numbers of the pairs where fusing resumed
%                 after a loss
%     full        true when the volume's memory ran out: what was seen
%                 after that beyond the blocks made was not fused (warned
%                 of once, Korvanel:fuseFull)
%     outside     readings that fell outside the box 'size' gave, not
%                 fused (warned of once, Korvanel:fuseOutside); 0 without
%                 a box
%     seconds     struct with tracking and fusing: mean seconds a pair
%     missed      sensor periods (1/30 s) in which no pair was taken (the
%                 scan was busy): those the capture times span from the
%                 first pair, less the pairs taken; 0 when replaying at
%                 the 'fast' or 'recorded' pace, and from 'finish'
%     views       live views drawn (0 without the view)
%
%   Every pair fed is fused (a row of trajectory) or lost.  A capture in
%   which neither frame came is not a pair and is not fed; a pair whose
%   colour did not come (all zeros) is fused for its geometry and leaves
%   the colours as they are.
%
%   Options, as name and value pairs:
%     'voxel'        voxel edge in metres (0.01), from 0.001 (the sensor's
%                    depth comes in whole millimetres) to 1
%     'size'         [x y z] metres: a box for the volume, in front of the
%                    first fused frame's colour camera (centred on its axis
%                    in x and y, from z = 0 to z = size(3)).  By default the
%                    volume has no box: blocks are made wherever the sensor
%                    sees a surface, up to the budget
%     'origin'       with 'size': the box's corner of least x, y, z instead
%     'budget'       megabytes the volume's blocks may take (by default a
%                    quarter of what the host can give this process, the
%                    smaller of its physical memory and its free address
%                    space); more than the host can give is refused
%     'poses'        K x 8 rows in the trajectory's form, taken in order, one
%                    a pair fed, fused or not, instead of tracking (a data
%                    set's ground truth); quaternions within 1e-3 of unit
%                    length are normalised, others refused
%     'calibration'  the camera model, as korvanel_calibration gives it
%                    (its default); focal lengths from 160 to 2560 pixels
%                    and centres on the 640 x 480 image, as this sensor's
%                    cameras have
%   and of the one call alone (not of 'start'):
%     'view'         true or false: the live view (below); on where there
%                    is a display, off where there is none
%     'quiet'        true: no progress line in the command window (false)
%
%   The live view: while it scans, one window shows the model as the camera
%   now sees it (shaded: the view each pair is tracked against) beside the
%   live colour image, its title the pairs fused, lost and missed and the
%   frames a second.  While pairs are lost the model turns red: move the
%   camera back to where the model was last seen, and tracking takes up
%   from there.  Each pair is fused by the compiled core on a thread of its
%   own while the next is taken and the last shown; scanning live, the
%   window is drawn at most 20 times a second (a replay that waits for the
%   scan draws every pair).  There is a display where korvanel_preview
%   finds one; none in octave-cli or with --no-window-system, where
%   'view', true fails at once with Korvanel:display.
%
%   Each sensor period from the scan's first pair to its last is fused (a
%   row of trajectory), lost (a pair taken but not fused) or missed (no
%   pair taken: the scan was busy).  Without the view, the pairs fused,
%   lost and missed and the frames a second are shown in the command
%   window once a second, unless 'quiet'; either way a warning
%   (Korvanel:fuseLost) says at the end when more than a tenth of the
%   periods were lost or missed.
%
%   However the scan ends, the model fused so far is kept.  FRAMES pairs
%   fed, a replay's end, q or Escape in the window or the window closed:
%   it is returned.  Ctrl-C, or an error part way: what was fused is meshed
%   as the scan stops (the volume freed) and kept until
%
%     model = korvanel_fuse('last');
%
%   takes it, the next scan starts, or korvanel_fuse is cleared (clear
%   all, clear functions).  'last' gives it once, with the fields above;
%   [] before any scan stopped so, once taken, and after a scan that ended
%   by itself.
%
%   The volume stores only the voxels near surfaces (blocks of 8^3 voxels
%   of 15 bytes), so a 4 x 4 x 3 m room at 1 cm or a 1 m object at 2 mm
%   fits in a few hundred MB.  The budget leaves the rest of what the host
%   can give (under 2 GB in 32-bit MATLAB) for the mesh; a box whose
%   surfaces could need more than the budget is refused with Korvanel:fuse.
%
%   Frame by frame, from a capture loop of your own:
%
%     f = korvanel_fuse('start', name, value, ...);
%     f = korvanel_fuse(f, depth, colour);       % each frame pair
%     model = korvanel_fuse(f, 'finish');
%
%   gives the same model, bit for bit, as the one call on the same frames;
%   the volume stays in the compiled core between calls (never copied
%   through the host), and 'finish' frees it.  The mesh is counted before
%   it is made: a 'finish' that memory cannot hold is refused with
%   Korvanel:fuse, saying what the mesh needs, and the fusion is kept (f
%   still names it): free memory and finish again.  Without 'finish' it is
%   kept until korvanel_fuse_core is cleared (clear all, clear functions or
%   clear korvanel_fuse_core in MATLAB and Octave; clear mex in MATLAB
%   alone, as Octave reads mex there as a variable's name); a handle
%   finished, cleared or not from 'start' is refused with Korvanel:fuse.
%   The core counts the pairs it has given back: go on with the f the last
%   call returned; an older copy of f, or the f a call stopped by Ctrl-C
%   did not return, is refused as a stale copy with Korvanel:fuse.
%
%   At most 16 fusions are open at once: another 'start' is refused until
%   one is finished.  Handles lost with their fusions open are freed by
%
%     korvanel_fuse('clear');        % frees every fusion open, says how many
%     n = korvanel_fuse('clear');    % the same, quietly: n, how many
%
%   after which their f are refused.
%
%   Errors have the identifier Korvanel:fuse (Korvanel:display for a view
%   without a display).
%
%   Example: scan the synthetic room, a recording with its ground truth.
%     folder = tempname();
%     korvanel_synthetic_room(folder, 2);
%     korvanel_replay(folder, 'pace', 'fast');
%     model = korvanel_fuse(60, 'voxel', 0.02);
%     korvanel_replay([]);
%     korvanel_write_ply(fullfile(folder, 'room.ply'), model);
%     fprintf('%d vertices, %d faces, %d frames lost\n', size(model.vertices, 1), size(model.faces, 1), numel(model.lost));
%
%   Example: scan live, until q in the window or 600 pairs.
%     model = korvanel_fuse(600, 'voxel', 0.02);
%     fprintf('%d fused, %d lost, %d missed\n', size(model.trajectory, 1), numel(model.lost), model.missed);
%
%   See also korvanel_replay, korvanel_synthetic_room, korvanel_write_ply.
  if nargin >= 1 && isstruct(first)
    out = feed(first, varargin{:});
    return;
  end
  if nargin >= 1 && ischar(first) && strcmp(first, 'start')
    refuse_scan_options(varargin);
    out = start(varargin);
    return;
  end
  if nargin >= 1 && ischar(first) && strcmp(first, 'clear')
    if nargin > 1
      error('Korvanel:fuse', 'korvanel_fuse(''clear'') takes nothing more.');
    end
    n = clear_fusions(nargout == 0);
    if nargout > 0
      out = n;
    end
    return;
  end
  if nargin >= 1 && ischar(first) && strcmp(first, 'last')
    if nargin > 1
      error('Korvanel:fuse', 'korvanel_fuse(''last'') takes nothing more.');
    end
    out = scan_store('take');
    return;
  end
  if nargin < 1 || ~isnumeric(first) || ~isscalar(first) || ~isreal(first) || first < 1 || first ~= fix(first) || ~isfinite(first)
    error('Korvanel:fuse', 'korvanel_fuse takes (frames, ...), (''start'', ...), (f, depth, colour), (f, ''finish''), (''last'') or (''clear'').');
  end
  [options, view, quiet] = scan_options(varargin);
  % Every option checked before the display is judged or anything started.
  fuse_options(options);
  if isempty(view)
    view = korvanel_has_display();
  elseif view && ~korvanel_has_display()
    error('Korvanel:display', ['korvanel_fuse''s live view needs a display to open its window, and this ' ...
          'session has none (started without a window system, or no X display). Scan with ''view'', ' ...
          'false, or start the session with a display.']);
  end
  f = start(options);
  % Short of its return (an error, or Ctrl-C, which no catch sees), the
  % scan's fusion is meshed and its model kept for 'last'.
  cleanup = onCleanup(@() end_scan(f.id));
  scan_store('begin', struct('f', f, 'missed', 0, 'views', 0, 'shown', '', 'sent', []));
  out = scan(first, view, quiet);
  clear cleanup;
end

% The one call's loop: pairs from korvanel(2) fused until FRAMES were fed,
% the source ended, or the window was closed or told to stop.  Each pair
% is fused on the core's own thread while the next is taken and the last
% shown.  What the scan has reached is in scan_store after each pair, for
% end_scan.
function model = scan(frames, view, quiet)
  period = 1 / 30;  % the sensor's
  s = scan_store('running');
  [d, c] = korvanel(1); %#ok<ASGLU>
  info = korvanel_replay_state();
  replaying = ~isempty(info);
  % A replay at the 'live' pace serves the pair due now, as the sensor
  % does: a busy scan misses pairs there too.
  counting = ~replaying || strcmp(info.pace, 'live');
  ui = [];
  if view
    ui = struct('panes', open_window(), 'showing_lost', false, 'titled', -Inf);
  end
  empty = 0;
  taken = 0;  % pairs taken from the sensor
  first_pair = [];  % toc of the first pair taken, and of the last
  last_pair = [];
  rate = 0;
  next_progress = 1;
  view_rate = 20;
  drawn = -Inf;
  [epoch, started] = korvanel_clock_start();
  while taken < frames
    [d, c] = korvanel(2);
    now = toc(started);
    came = [any(d(:)), any(c(:))];
    if ~any(came)
      info = korvanel_replay_state();
      empty = empty + 1;
      % A replay that ended, or a sensor that gave nothing for 3 s.
      if (~isempty(info) && info.ended) || empty >= 90 || (view && window_stopped(ui.panes))
        break;
      end
      if view
        drawnow;  % q and a close request are seen while nothing comes
      end
      continue;
    end
    empty = 0;
    taken = taken + 1;
    if isempty(first_pair)
      first_pair = now;
    end
    last_pair = now;
    if taken > 1
      rate = (taken - 1) / (last_pair - first_pair);
    end
    if replaying
      stamp = frame_time();
    else
      stamp = epoch + now;
    end
    if counting
      % The periods since the first pair, less the pairs taken in them.
      % Counted over the whole span, not gap by gap: a busy scan's captures
      % return at once with a frame that waited, a steady 2.4 periods
      % apart, and rounding each gap would drop the fractions.
      s.missed = max(s.missed, round((now - first_pair) / period) + 1 - taken);
    end
    % This pair is sent (copied while the one before it fuses); that one,
    % fused while this was taken, is then taken and recorded, and this one
    % fuses at once, while that one is shown.
    s.sent = [s.sent, send_pair(s.f, d, c, stamp, came(2), view, numel(s.sent))];
    scan_store('update', s);
    shown = [];
    picture = [];
    colour_picture = [];
    if numel(s.sent) > 1
      shown = s.sent(1);
      [s, picture, colour_picture] = take_sent(s, true);
    end
    if view
      % Keeping up with the sensor, at most view_rate views a second: the
      % window is drawn on the processors the core fuses on, and more than
      % that tells a person no more.  A replay that waits for the scan
      % shows every pair.
      if ~isempty(shown) && (~counting || now >= drawn + 1 / view_rate)
        drawn = now;
        [ui, stopped] = show_pair(ui, s, picture, colour_picture, shown, now, rate);
        if stopped
          break;
        end
        s.views = s.views + 1;
        scan_store('update', s);
      end
    elseif ~quiet && now >= next_progress
      s.shown = show_progress(s.shown, counts_text(s, rate));
      next_progress = floor(now) + 1;
      scan_store('update', s);
    end
  end
  % The last pair sent, fused as the loop ended.
  shown = s.sent;
  [s, picture, colour_picture] = take_sent(s, true);
  if view && ~isempty(shown) && ~window_stopped(ui.panes)
    ui = show_pair(ui, s, picture, colour_picture, shown, Inf, rate);
    s.views = s.views + 1;
  end
  scan_store('update', s);
  if view
    panes = ui.panes;
  end
  % The window stays as the last pair left it, its title the final count.
  if view && ishghandle(panes.figure)
    set(panes.figure, 'Name', ['korvanel_fuse: ' counts_text(s, rate)]);
    drawnow;
  end
  if ~view && ~quiet
    show_progress(s.shown, counts_text(s, rate));
    fprintf('\n');
    s.shown = '';
    scan_store('update', s);
  end
  model = finished_model(s.f, s.missed, s.views);
  scan_store('done');
  fused = size(model.trajectory, 1);
  periods = fused + numel(model.lost) + model.missed;
  if periods - fused > periods / 10
    warning('Korvanel:fuseLost', ['korvanel_fuse: %d of %d sensor periods were not fused: %d pairs lost ' ...
            '(tracking lost, or too few readings) and %d periods missed (the scan was busy).'], ...
            periods - fused, periods, numel(model.lost), model.missed);
  end
end

% What the scan has reached, as the window's title and the progress line
% give it.
function text = counts_text(s, rate)
  text = sprintf('%d fused, %d lost, %d missed, %.1f frames/s', size(s.f.trajectory, 1), numel(s.f.lost), ...
                 s.missed, rate);
end

% One line of progress, written over the one before it.
function shown = show_progress(shown, text)
  text = ['korvanel_fuse: ' text];
  fprintf('%s%s', repmat(sprintf('\b'), 1, numel(shown)), text);
  shown = text;
end

% The scan under way (what end_scan meshes when the scan ends short of its
% return) and the model kept from one that did, until 'last' takes it, the
% next scan begins or korvanel_fuse is cleared.
function out = scan_store(action, value)
  persistent running kept
  out = [];
  switch action
    case 'begin'
      running = value;
      kept = [];
    case 'update'
      running = value;
    case 'running'
      out = running;
    case 'done'
      running = [];
    case 'keep'
      running = [];
      kept = value;
    case 'take'
      out = kept;
      kept = [];
  end
end

% The one call's onCleanup.  After its return the fusion is finished and
% nothing is left to do; short of it (Ctrl-C, an error) what was fused is
% meshed, which frees the volume, and kept for korvanel_fuse('last').
function end_scan(id)
  s = scan_store('running');
  if isempty(s) || ~isequal(s.f.id, id)
    free_fusion(id);
    return;
  end
  scan_store('done');
  if ~isempty(s.shown)
    fprintf('\n');
  end
  try
    % The pairs sent as the scan stopped, into the record (if the stop
    % came as the core gave one back, there is one fewer left to take).
    while ~isempty(s.sent)
      s = take_sent(s, false);
    end
  catch %#ok<CTCH>
  end
  try
    model = finished_model(s.f, s.missed, s.views);
  catch %#ok<CTCH>
    % Stopped as the core gave a pair back, before its row was kept: the
    % core has given one pair more than the record holds.
    try
      s.f.served = s.f.served + 1;
      model = finished_model(s.f, s.missed, s.views);
    catch %#ok<CTCH>
      free_fusion(id);
      return;
    end
  end
  scan_store('keep', model);
  fprintf(['korvanel_fuse: the scan stopped part way, after %d pairs (%d fused); its model is kept: ' ...
           'model = korvanel_fuse(''last'') takes it.\n'], s.f.served, size(s.f.trajectory, 1));
end

% Frees a fusion still open; one finished already is refused, silently.
function free_fusion(id)
  try
    korvanel_fuse_core(id, []);
  catch %#ok<CTCH>
  end
end

% Frees every fusion open: N, how many, said when SAY.
function n = clear_fusions(say)
  if exist('korvanel_fuse_core', 'file') ~= 3
    error('Korvanel:fuse', 'korvanel_fuse needs korvanel_fuse_core, the compiled companion built with the module.');
  end
  try
    n = korvanel_fuse_core([]);
  catch failure
    error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
  end
  if say
    fprintf('korvanel_fuse: fusions freed: %d.\n', n);
  end
end

% The one call's own options, 'view' and 'quiet', taken out of OPTIONS;
% view is [] where not given (then the display decides).
function [options, view, quiet] = scan_options(options)
  view = [];
  quiet = false;
  kept = true(size(options));
  for k = 1:2:numel(options) - 1
    name = options{k};
    if ischar(name) && any(strcmpi(name, {'view', 'quiet'}))
      value = options{k + 1};
      if ~isscalar(value) || ~(islogical(value) || isnumeric(value)) || ~isreal(value) || isnan(value)
        error('Korvanel:fuse', '%s must be true or false.', lower(name));
      end
      if strcmpi(name, 'view')
        view = logical(value);
      else
        quiet = logical(value);
      end
      kept(k:k + 1) = false;
    end
  end
  options = options(kept);
end

% A fusion fed from a loop of one's own draws and prints nothing: 'view'
% and 'quiet' belong to the one call.
function refuse_scan_options(options)
  for k = 1:2:numel(options)
    if ischar(options{k}) && any(strcmpi(options{k}, {'view', 'quiet'}))
      error('Korvanel:fuse', '%s is an option of the one call korvanel_fuse(frames, ...), not of ''start''.', ...
            lower(options{k}));
    end
  end
end

% The live view's window: the model as the camera sees it beside the
% colour image, both at half the frames' size (the size the core renders
% the model at).  The scan's own window again while it is open, else a new
% one.
function panes = open_window()
  persistent kept
  g = korvanel_geometry();
  panes.shrink = 2;
  name = 'korvanel_fuse: 0 fused, 0 lost, 0 missed, 0.0 frames/s';
  if ~isempty(kept) && ishghandle(kept)
    panes.figure = kept;
    clf(kept);
    set(kept, 'Name', name);
    if isappdata(kept, 'korvanel_stop')
      rmappdata(kept, 'korvanel_stop');
    end
    figure(kept);
  else
    panes.figure = figure('Name', name, 'NumberTitle', 'off', 'KeyPressFcn', @korvanel_stop_on_key, ...
                          'Position', window_position());
    kept = panes.figure;
  end
  % The model's shades index the figure's colour map (0, no surface,
  % black): grey while tracking holds, red while the pairs are lost.
  levels = (0:255).' / 255;
  panes.map = [levels levels levels];
  panes.lost_map = [levels, 0.25 * levels, 0.25 * levels];
  set(panes.figure, 'Colormap', panes.map);
  rows = g.rows / panes.shrink;
  columns = g.columns / panes.shrink;
  model_axes = axes('Parent', panes.figure, 'Position', [0.01 0.02 0.485 0.88]);
  panes.model = image(zeros(rows, columns, 'uint8'), 'CDataMapping', 'direct', 'Parent', model_axes);
  axis(model_axes, 'image', 'off');
  colour_axes = axes('Parent', panes.figure, 'Position', [0.505 0.02 0.485 0.88]);
  panes.colour = image(zeros(rows, columns, g.planes, 'uint8'), 'Parent', colour_axes);
  axis(colour_axes, 'image', 'off');
  panes.titles = [title(model_axes, ''), title(colour_axes, 'colour')];
  show_lost(panes, false);
end

% The model pane says whether the last pair was lost: the model turns red
% and its title asks the user to move back to where it was last seen (the
% view is from the last pose fused or the one before, near the one the next
% pair is tracked from).
function show_lost(panes, lost)
  if lost
    set(panes.figure, 'Colormap', panes.lost_map);
    set(panes.titles(1), 'String', 'LOST: move back to where the model was last seen', 'Color', [0.8 0 0]);
  else
    set(panes.figure, 'Colormap', panes.map);
    set(panes.titles(1), 'String', 'the model, as the camera sees it', 'Color', [0 0 0]);
  end
end

function stopped = window_stopped(panes)
  stopped = ~ishghandle(panes.figure) || isappdata(panes.figure, 'korvanel_stop');
end

% Two 4:3 panes under their titles need about 1200 x 480 pixels, which a
% 1280 x 800 screen holds; on a smaller one the window takes what there
% is, keeping that shape.
function position = window_position()
  position = korvanel_window_position([1200 480]);
end

function f = start(options)
  [voxel, size3, origin, budget, poses, calibration] = fuse_options(options);
  values = korvanel_calibration_values(calibration, 'Korvanel:fuse');
  if exist('korvanel_fuse_core', 'file') ~= 3
    error('Korvanel:fuse', 'korvanel_fuse needs korvanel_fuse_core, the compiled companion built with the module.');
  end
  try
    % No size: no box, the volume reaches wherever surfaces are seen; no
    % budget: what the host can give.
    box = [size3, origin];
    if isempty(box)
      box = zeros(1, 6);
    end
    if isempty(budget)
      budget = 0;
    end
    id = korvanel_fuse_core([voxel, box, values, budget]);
  catch failure
    error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
  end
  f = struct('id', id, 'served', 0, 'trajectory', zeros(0, 8), 'lost', zeros(1, 0), 'relocalised', zeros(1, 0), ...
             'poses', poses, 'full', false, 'outside', 0);
end

% Whether f has the form korvanel_fuse('start', ...) gives; what it names
% the compiled core checks.
function ok = is_fusion(f)
  fields = {'id', 'served', 'trajectory', 'lost', 'relocalised', 'poses', 'full', 'outside'};
  ok = isstruct(f) && isscalar(f) && all(isfield(f, fields)) && isnumeric(f.id) && isreal(f.id) && ...
       numel(f.id) == 2 && isnumeric(f.served) && isscalar(f.served) && isnumeric(f.trajectory) && ...
       size(f.trajectory, 2) == 8 && isnumeric(f.lost) && isnumeric(f.poses) && ...
       (isempty(f.poses) || size(f.poses, 2) == 8) && islogical(f.full) && isscalar(f.full) && ...
       isnumeric(f.relocalised) && isnumeric(f.outside) && isscalar(f.outside);
end

% One frame pair into the fusion, or 'finish'.
function out = feed(f, depth, colour)
  if ~is_fusion(f)
    error('Korvanel:fuse', 'f must be what korvanel_fuse(''start'', ...) returned.');
  end
  if nargin == 2 && ischar(depth) && strcmp(depth, 'finish')
    out = finished_model(f, 0, 0);
    return;
  end
  if nargin ~= 3
    error('Korvanel:fuse', 'korvanel_fuse takes (f, depth, colour) or (f, ''finish'').');
  end
  g = korvanel_geometry();
  korvanel_check_frame(depth, 'depth', [g.rows g.columns], 'Korvanel:fuse', false);
  korvanel_check_frame(colour, 'colour', [g.rows g.columns g.planes], 'Korvanel:fuse', false);
  out = fuse_pair(f, depth, colour, frame_time());
end

% A pair into the open fusion f, its trajectory row stamped STAMP (or with
% the pose given's time).
function f = fuse_pair(f, depth, colour, stamp)
  [given, stamp] = given_pose(f, stamp, 0);
  if ~isempty(given)
    given = {given};
  else
    given = {};
  end
  try
    [pose, lost, volume] = korvanel_fuse_core(counted(f), depth, colour, given{:});
  catch failure
    error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
  end
  f = record_pair(f, stamp, pose, lost, volume);
end

% A pair sent to the core of the open fusion f, fused there while the
% caller goes on, AHEAD pairs sent before it not yet taken; what take_sent
% needs of it to record and show it.  VIEW: the view is cast after it (the
% view of its pose, for the next pair).
function sent = send_pair(f, depth, colour, stamp, colour_came, view, ahead)
  [given, stamp] = given_pose(f, stamp, ahead);
  try
    korvanel_fuse_core(counted(f), depth, colour, given, double(view));
  catch failure
    error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
  end
  sent = struct('stamp', stamp, 'colour_came', colour_came);
end

% The oldest pair of s.sent, waited for and recorded in s.f (none sent:
% nothing to do); PICTURE is its view and COLOUR_PICTURE its colour image
% at the view's size ([] where no view was asked).  STORING: s is the
% running scan's, stored as the pair is taken.
function [s, picture, colour_picture] = take_sent(s, storing)
  picture = [];
  colour_picture = [];
  if isempty(s.sent)
    return;
  end
  sent = s.sent(1);
  s.sent(1) = [];
  if storing
    % Stored before the core gives the pair back: a stop in between leaves
    % it out of the record rather than giving the next pair its row.
    scan_store('update', s);
  end
  try
    [pose, lost, volume, picture, colour_picture] = korvanel_fuse_core(counted(s.f), 1);
  catch failure
    error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
  end
  s.f = record_pair(s.f, sent.stamp, pose, lost, volume);
  if storing
    scan_store('update', s);
  end
end

% Fusion f as the core checks it: its handle and the pairs taken back.
function fusion = counted(f)
  fusion = [double(f.id), double(f.served)];
end

% The pose given for the pair of f AHEAD after the next ([] where poses
% are not given), and the stamp of its row: its time where one is given.
function [given, stamp] = given_pose(f, stamp, ahead)
  given = [];
  row = f.served + 1 + ahead;
  if ~isempty(f.poses)
    if row > size(f.poses, 1)
      error('Korvanel:fuse', 'the poses given are used up: %d rows for more frame pairs.', size(f.poses, 1));
    end
    given = f.poses(row, 2:8);
    stamp = f.poses(row, 1);
  end
end

% What the core made of the next pair of f, into its record.
function f = record_pair(f, stamp, pose, lost, volume)
  row = f.served + 1;
  f.served = row;
  if lost
    f.lost(end + 1) = row;
  else
    % Fusing again after a pair lost, once the model had started.
    if ~isempty(f.lost) && f.lost(end) == row - 1 && ~isempty(f.trajectory)
      f.relocalised(end + 1) = row;
    end
    f.trajectory(end + 1, :) = [stamp, pose];
  end
  if volume(2) > 0 && f.outside == 0
    warning('Korvanel:fuseOutside', ['korvanel_fuse: readings fell outside the volume''s box and are not ' ...
            'fused (a larger size, another origin, or no size at all, hold them).']);
  end
  f.outside = volume(2);
  if volume(1) && ~f.full
    warning('Korvanel:fuseFull', ['korvanel_fuse: the volume''s memory is spent; surfaces seen beyond the ' ...
            'blocks made are not fused (larger voxels, or a smaller volume, hold more).']);
    f.full = true;
  end
end

% The pair SENT (taken, recorded in s) in the window: its view, PICTURE,
% beside its colour image, COLOUR_PICTURE (both as the core gives them, at
% the size shown, the colour left as it was where the pair had none), and
% the counts in the title at most every half second (a new title each pair
% costs the window system more than it tells anyone); NOW the scan's time
% (Inf: the last).  STOPPED: the window was closed or told to stop, and is
% not drawn.
function [ui, stopped] = show_pair(ui, s, picture, colour_picture, sent, now, rate)
  title_every = 0.5;
  stopped = window_stopped(ui.panes);
  if stopped
    return;
  end
  set(ui.panes.model, 'CData', picture);
  if sent.colour_came
    set(ui.panes.colour, 'CData', colour_picture);
  end
  lost = ~isempty(s.f.lost) && s.f.lost(end) == s.f.served;
  if lost ~= ui.showing_lost
    show_lost(ui.panes, lost);
    ui.showing_lost = lost;
  end
  if now >= ui.titled + title_every
    ui.titled = now;
    set(ui.panes.figure, 'Name', ['korvanel_fuse: ' counts_text(s, rate)]);
  end
  drawnow;
end

% The mesh of fusion f, which finishing frees, and the model's other fields.
function model = finished_model(f, missed, views)
  try
    [vertices, faces, colours, seconds, volume] = korvanel_fuse_core(counted(f));
  catch failure
    error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
  end
  model = struct('vertices', vertices, 'faces', faces, 'colours', colours, 'trajectory', f.trajectory, ...
                 'lost', f.lost, 'relocalised', f.relocalised, 'full', volume(1) ~= 0, 'outside', volume(2), ...
                 'seconds', struct('tracking', seconds(1), 'fusing', seconds(2)), 'missed', missed, 'views', views);
end
% The recording's time of the pair last served when replaying, else the
% host's clock (seconds since 1970).
function stamp = frame_time()
  info = korvanel_replay_state();
  if ~isempty(info) && info.served > 0
    stamp = info.timestamp;
  else
    stamp = korvanel_seconds_now();
  end
end

function info = korvanel_replay_state()
  info = [];
  if exist('korvanel_replay_core', 'file') == 3
    info = korvanel_replay();
  end
end

function [voxel, size3, origin, budget, poses, calibration] = fuse_options(options)
  voxel = 0.01;
  size3 = [];
  origin = [];
  budget = [];
  poses = zeros(0, 8);
  calibration = [];
  names = 'voxel, size, origin, budget, poses and calibration';
  if mod(numel(options), 2) ~= 0
    error('Korvanel:fuse', 'options come in pairs: a name (%s) and a value.', names);
  end
  for k = 1:2:numel(options)
    name = options{k};
    value = options{k + 1};
    if ~ischar(name)
      error('Korvanel:fuse', 'option names are %s.', names);
    end
    switch lower(name)
      case 'voxel'
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~(value > 0) || ~isfinite(value)
          error('Korvanel:fuse', 'voxel must be a positive number of metres.');
        end
        voxel = double(value);
      case 'size'
        if ~isnumeric(value) || numel(value) ~= 3 || ~isreal(value) || ~all(value(:) > 0) || ~all(isfinite(value(:)))
          error('Korvanel:fuse', 'size must be three positive numbers of metres.');
        end
        size3 = double(reshape(value, 1, 3));
      case 'origin'
        if ~isnumeric(value) || numel(value) ~= 3 || ~isreal(value) || ~all(isfinite(value(:)))
          error('Korvanel:fuse', 'origin must be three finite numbers of metres.');
        end
        origin = double(reshape(value, 1, 3));
      case 'budget'
        if ~isnumeric(value) || ~isscalar(value) || ~isreal(value) || ~(value > 0) || ~isfinite(value)
          error('Korvanel:fuse', 'budget must be a positive number of megabytes.');
        end
        budget = double(value);
      case 'poses'
        poses = checked_poses(value);
      case 'calibration'
        calibration = value;
      otherwise
        error('Korvanel:fuse', 'unknown option %s: the options are %s.', name, names);
    end
  end
  if ~isempty(origin) && isempty(size3)
    error('Korvanel:fuse', 'origin places the box that size gives: give size with it.');
  end
  if ~isempty(size3) && isempty(origin)
    origin = [-size3(1) / 2, -size3(2) / 2, 0];
  end
  if isempty(calibration)
    calibration = korvanel_calibration();
  end
end

% Poses as the trajectory gives them, their quaternions normalised.
function poses = checked_poses(value)
  if ~isnumeric(value) || ~isreal(value) || ndims(value) ~= 2 || size(value, 2) ~= 8 || isempty(value) || ...
     ~all(isfinite(value(:)))
    error('Korvanel:fuse', 'poses must be a K x 8 real matrix: timestamp tx ty tz qx qy qz qw a row.');
  end
  poses = double(value);
  lengths = sqrt(sum(poses(:, 5:8) .^ 2, 2));
  if any(abs(lengths - 1) > 1e-3)
    error('Korvanel:fuse', 'poses must hold rotations: quaternion %d is %.6g long, not 1 (within 1e-3).', ...
          find(abs(lengths - 1) > 1e-3, 1), lengths(find(abs(lengths - 1) > 1e-3, 1)));
  end
  poses(:, 5:8) = bsxfun(@rdivide, poses(:, 5:8), lengths);
end

%!test
%! fail('korvanel_fuse(0)', 'korvanel_fuse takes');
%!test
%! fail('korvanel_fuse(''start'', ''voxel'', -1)', 'voxel must be');
%!error <not of 'start'> korvanel_fuse('start', 'quiet', true)
%!error <true or false> korvanel_fuse(10, 'view', [true true])
%!error <nothing more> korvanel_fuse('last', [])
%!error <nothing more> korvanel_fuse('clear', 1)
