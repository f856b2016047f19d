function varargout = korvanel_fuse(varargin)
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
%                 (x right, y down, z forward); with 'poses', in the poses'
%                 world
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
%                 identity, or with 'poses' the pose given); timestamps the
%                 recording's own when replaying,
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
%                 found, once one matches and the next pair confirms it: point
%                 the camera back at somewhere it has seen
%     why         1 x numel(lost) cell: why each pair of lost was lost,
%                 one of
%                   'too few readings'     fewer than 1000 depth readings
%                                          between 0.3 and 4 m
%                   'too little matched'   less than half of what the pair
%                                          saw matched the model where it
%                                          landed on it (the camera looks
%                                          where the scan has not been, or
%                                          moved too far to follow)
%                   'too far from the last pose'  it was placed further
%                                          from where tracking expected it
%                                          than a hand moves a sensor in a
%                                          frame (15 cm, 15 degrees)
%                   'did not agree'        placed, but its surfaces lie too
%                                          far from the model's, or its
%                                          brightness is another place's
%                                          (a pair slid along a flat
%                                          textured wall)
%                   'found again, not yet confirmed'  placed after a loss
%                                          from a view kept of the scan,
%                                          the next pair to confirm it
%                                          before fusing resumes there
%                   'lost before the save' a scan resumed from a file
%                                          keeps which pairs were lost
%                                          before, not why
%                 e.g. sum(strcmp(model.why, 'too little matched'))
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
%                 scan was busy): from the sensor's own frame numbers
%                 where it gives them (korvanel_frame_info), the frames
%                 either stream made from the first pair on (taken, or
%                 dropped) less the pairs that took a new one; else those
%                 the capture times span from the first pair, less the
%                 pairs taken; 0 when replaying at the 'fast' or
%                 'recorded' pace, and from 'finish'
%     views       live views drawn (0 without the view)
%     gravity     the way gravity pulls, a unit 1 x 3 in the model's
%                 coordinates, from the accelerometer (korvanel_frame_info):
%                 each fused pair's reading within a sixth of 1 g (the
%                 sensor not being swung hard), turned into its colour
%                 camera by the calibration's rotation and into the model
%                 by its pose, and averaged over the pairs, so that the
%                 camera's own accelerations mostly cancel; [] where no
%                 such reading came (a sensor or a recording without an
%                 accelerometer); a resumed scan's from the pairs fused
%                 since it resumed (the file keeps none).  The model's coordinates stay the first
%                 fused colour camera's; the last example below turns the
%                 mesh upright with it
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
%                    length are normalised, others refused.  Or the name of
%                    a trajectory file in TUM's form (a data set's
%                    groundtruth.txt, at any rate: timestamp tx ty tz qx qy
%                    qz qw a line, # comments; read as korvanel_trajectory_error
%                    reads it, the last of rows with one stamp counting):
%                    each pair's pose is then the file's at the pair's time
%                    (the recording's when replaying): its row at that very
%                    time, else interpolated between the rows just before
%                    and after it, each within 20 ms of it (linear in
%                    position, slerp in rotation).  A pair the file does not
%                    reach so (before its first row, after its last, or in
%                    a gap) is refused with Korvanel:fuse naming its time.
%                    A pose given is the colour camera's, camera to world,
%                    in the poses' own world, and the model is made in that
%                    world: the mesh, the trajectory (the poses given, row
%                    for row, so that korvanel_trajectory_error finds no
%                    error) and a 'size' box are in its coordinates, not the
%                    first camera's; the model lines up with the data set's
%                    truth, and scans of one set with each other
%     'calibration'  the camera model, as korvanel_calibration gives it
%                    (its default); focal lengths from 160 to 2560 pixels
%                    and centres on the 640 x 480 image, as this sensor's
%                    cameras have
%     'rowsRead'     seconds the sensor takes to read a frame's rows, top
%                    to bottom, from 0 (all at once) to 1/30: a pair taken
%                    while turning is tracked and fused as if read at
%                    once, its rows turned back by the turn in their time.
%                    By default the sensor's that korvanel(1) starts
%                    (korvanel_replay() says it as rowsRead): a recording's
%                    from its calibration.json (korvanel_record writes the
%                    sensor's; korvanel_synthetic_room 0 for its still
%                    paths, 0.030 for the hand-held one), 0.030 (this kind
%                    of sensor's) for a recording that does not say (a
%                    public sequence, or one recorded before recordings
%                    said it); live, 0.030 for a real sensor and 0 for the
%                    simulated one, whose frames are read at once
%     'resume'       a file saved with 'save' (below): the scan carries on
%                    from it, its volume, camera and records as saved;
%                    only 'budget', 'poses' (those of the pairs from
%                    there) and 'rowsRead' may be given with it
%   and of the one call alone (not of 'start'):
%     'view'         true or false: the live view (below); on where there
%                    is a display, off where there is none
%     'quiet'        true: no progress line in the command window (false)
%     'save'         a file name: the fusion is saved there however the
%                    scan ends (below)
%     'record'       a folder (new, or empty) to write every pair fed into,
%                    as korvanel_record writes it (its layout, its checks,
%                    each file written aside, checked whole and put in
%                    place; a folder that is not empty, or cannot be
%                    written, refused before anything starts), so that the
%                    scan can be run again later, with other settings:
%                    korvanel_replay(folder, 'pace', 'fast') and
%                    korvanel_fuse with the same options give the scan's
%                    model, bit for bit.  Unlike korvanel_record's, the
%                    pairs with a frame missing are written too (as zeros:
%                    no reading, black), since the scan fed them; a pair's
%                    time is the trajectory's.  The compiled core writes
%                    the pairs on a thread of its own, a few pairs behind
%                    the scan (about 20 ms of one processor a pair); the
%                    scan waits for it only when 4 pairs are waiting to be
%                    written, and whatever ends the scan, the pairs taken
%                    are on disk when it returns.  A pair that cannot be
%                    written (a full disk) stops the scan with Korvanel:fuse
%                    (its model kept for 'last'); the recording then lists
%                    exactly the pairs before it.  Unless 'quiet', the
%                    pairs recorded are said at the end
%
%   The live view: while it scans, one window shows the model as the camera
%   now sees it (shaded: the view each pair is tracked against) beside the
%   live colour image, both whole inside the window at any size; under
%   them the pairs fused, lost (and why) and missed and the frames a
%   second, also in its title.  c in the window shows the model in its
%   own colours (the colour fused so far), c again shaded; q or Escape
%   ends the scan.  While pairs are lost the model turns red, its pane
%   saying why: move the camera back to where the model was last seen,
%   and tracking takes up from there.  Each pair is fused by the compiled core on a thread of its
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
%   window once a second, and why while pairs are lost ("...; lost: too
%   little matched"), unless 'quiet' (on a terminal each over the one
%   before; where the output goes to a pipe or a file, a line each);
%   either way a warning (Korvanel:fuseLost) says at the end when more
%   than a tenth of the periods were lost or missed.  A replay whose
%   images cannot be read part way (removed or damaged while it plays)
%   gives no pairs for them, and the scan warns (Korvanel:fuseReplay) how
%   many and why, with the replay's problem.  A scan to which the sensor
%   (or the replay) gives no pair at all fails with Korvanel:fuse, "no
%   frames came from the sensor", saying what to check.
%
%   However the scan ends, the model fused so far is kept, its rows
%   exactly the pairs fused into its mesh.  FRAMES pairs fed, a replay's
%   end, q or Escape in the window or the window closed: it is returned.
%   Ctrl-C, or an error part way: the scan stops at once, its volume kept
%   in the compiled core, until
%
%     model = korvanel_fuse('last');
%
%   meshes it and takes it, the next scan starts, or korvanel_fuse is
%   cleared (clear all, clear functions), which frees it.  'last' gives it
%   once, with the fields above; [] before any scan stopped so, once
%   taken, and after a scan that ended by itself.  A scan whose mesh
%   cannot be made (memory short) fails with Korvanel:fuse, its volume
%   kept the same way; a 'last' stopped as it meshes (Ctrl-C) or that
%   cannot mesh keeps it for 'last' again.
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
%   gives the same model, bit for bit, as the one call on the same frames
%   (its gravity [] unless each pair comes with its accelerometer reading,
%   f = korvanel_fuse(f, depth, colour, info.accelerometer), with info =
%   korvanel_frame_info() after the capture; NaN for none);
%   the volume stays in the compiled core between calls (never copied
%   through the host), and 'finish' frees it once the mesh is made.  The
%   mesh is counted before it is made: a 'finish' that memory cannot hold
%   is refused with Korvanel:fuse, saying what the mesh needs, and the
%   fusion is kept (f still names it): free memory and finish again; so
%   too after a 'finish' stopped by Ctrl-C.  Without 'finish' it is kept
%   until korvanel_fuse_core is cleared (clear all, clear functions or
%   clear korvanel_fuse_core in MATLAB and Octave; clear mex in MATLAB
%   alone, as Octave reads mex there as a variable's name); a handle
%   finished, cleared or not from 'start' is refused with Korvanel:fuse.
%   The core counts the pairs it has given back: go on with the f the last
%   call returned; an older copy of f, or the f a call stopped by Ctrl-C
%   did not return, is refused as a stale copy with Korvanel:fuse.
%
%   Save and carry on later.  A scan saved is carried on from its file
%   after a restart, on this host or another (Linux or Windows, 32- or
%   64-bit):
%
%     korvanel_fuse(f, 'save', file);            % f goes on as it was
%     f = korvanel_fuse('start', 'resume', file);
%     model = korvanel_fuse(frames, 'resume', file, 'save', file);
%
%   The file holds the whole fusion: the volume's blocks (about their size
%   in memory), the views kept for finding the camera again, the voxel,
%   box and camera model, the last pose fused and the motion into it, and
%   the trajectory, lost and relocalised pairs so far, so that the model,
%   its trajectory and the pairs' numbers go on from where they were.  The
%   next pair is tracked from the last pose, or found again as after a
%   loss.  The one call with 'save' saves as it ends, whichever way (the
%   pairs fed, q, the window closed, Ctrl-C, an error part way), beside the
%   model kept for 'last'.  The file is written aside and renamed into
%   place once it is whole; its layout (a header with a magic number, a
%   version and the sizes, then the sections, little-endian, each with its
%   CRC-32) is in docs/fusion-file.md.  A file that cannot be a saved
%   fusion (cut short, corrupt, of another version, more blocks than the
%   budget, a folder, a FIFO, a link out of its folder) is refused with
%   Korvanel:fuseFile saying why, and nothing is started.
%
%   At most 16 fusions are open at once (a stopped scan's kept for 'last'
%   among them): another 'start' is refused until one is finished.
%   Handles lost with their fusions open are freed by
%
%     korvanel_fuse('clear');        % frees every fusion open, says how many
%     n = korvanel_fuse('clear');    % the same, quietly: n, how many
%
%   after which their f are refused (and a stopped scan's volume kept for
%   'last' is gone).
%
%   Errors have the identifier Korvanel:fuse (Korvanel:display for a view
%   without a display, Korvanel:fuseFile for a file to save or resume); a
%   call of none of the forms above says the forms.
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
%   Example: the synthetic room scanned with its ground truth as the poses,
%   recorded as it goes, and the recording scanned again, tracked.
%     folder = tempname();
%     korvanel_synthetic_room(folder, 2);
%     korvanel_replay(folder, 'pace', 'fast');
%     kept = tempname();
%     truth = fullfile(folder, 'groundtruth.txt');
%     model = korvanel_fuse(60, 'voxel', 0.02, 'poses', truth, 'record', kept, 'quiet', true);
%     korvanel_replay(kept, 'pace', 'fast');
%     tracked = korvanel_fuse(60, 'voxel', 0.02, 'quiet', true);
%     korvanel_replay([]);
%     e = korvanel_trajectory_error(tracked, truth);
%     fprintf('truth given: %d pairs; tracked again: ATE %.1f mm\n', size(model.trajectory, 1), 1000 * e.ate.rmse);
%
%   Example: scan live, until q in the window or 600 pairs.
%     model = korvanel_fuse(600, 'voxel', 0.02);
%     fprintf('%d fused, %d lost, %d missed\n', size(model.trajectory, 1), numel(model.lost), model.missed);
%
%   Example: the room's first 3 s scanned and saved, then carried on.
%     folder = tempname();
%     korvanel_synthetic_room(folder, 6);
%     korvanel_replay(folder, 'pace', 'fast');
%     file = fullfile(folder, 'room.fusion');
%     korvanel_fuse(90, 'voxel', 0.02, 'view', false, 'save', file);
%     korvanel_replay(folder, 'pace', 'fast', 'start', 91);
%     model = korvanel_fuse(90, 'resume', file, 'view', false);
%     korvanel_replay([]);
%     fprintf('%d pairs fused, %d lost\n', size(model.trajectory, 1), numel(model.lost));
%
%   Example: the mesh turned upright, its y along gravity (down, as a
%   level camera's), where the sensor gave gravity.
%     model = korvanel_fuse(30, 'voxel', 0.02, 'quiet', true);
%     g = model.gravity;
%     if ~isempty(g)
%       v = cross(g, [0 1 0]);
%       k = [0 -v(3) v(2); v(3) 0 -v(1); -v(2) v(1) 0];
%       upright = eye(3) + k + k * k / (1 + g(2));  % turns g onto [0 1 0]
%       model.vertices = model.vertices * upright.';
%     end
%
%   See also korvanel_replay, korvanel_synthetic_room, korvanel_write_ply.
  if nargout > 1 || nargin == 0
    refuse_call();
  end
  first = varargin{1};
  if isstruct(first)
    out = feed(first, varargin(2:end));
  elseif is_word(first, 'start')
    out = start(korvanel_fuse_options(varargin(2:end), false));
  elseif is_word(first, 'last')
    if nargin > 1
      refuse_call('korvanel_fuse(''last'') takes nothing more: ');
    end
    out = take_last();
  elseif is_word(first, 'clear')
    if nargin > 1
      refuse_call('korvanel_fuse(''clear'') takes nothing more: ');
    end
    out = clear_fusions(nargout == 0);
  elseif isnumeric(first) && isscalar(first) && isreal(first) && first >= 1 && first == fix(first) && isfinite(first)
    out = scan_call(double(first), varargin(2:end));
  else
    refuse_call();
  end
  if nargout > 0 || ~is_word(first, 'clear')
    varargout = {out};
  end
end

% A call of none of the forms, said with what DETAIL adds.
function refuse_call(detail)
  if nargin == 0
    detail = '';
  end
  error('Korvanel:fuse', ['%skorvanel_fuse takes (frames, ...), (''start'', ...), (f, depth, colour), ' ...
        '(f, depth, colour, accelerometer), ' ...
        '(f, ''save'', file), (f, ''finish''), (''last'') or (''clear''), with one output at most.'], detail);
end

function yes = is_word(value, word)
  yes = ischar(value) && strcmp(value, word);
end

% korvanel_fuse(frames, ...): every option checked before the display is
% judged or anything started; the model a scan stopped before kept until
% then.
function model = scan_call(frames, options)
  o = korvanel_fuse_options(options, true);
  if isempty(o.view)
    o.view = korvanel_has_display();
  elseif o.view && ~korvanel_has_display()
    error('Korvanel:display', ['korvanel_fuse''s live view needs a display to open its window, and this ' ...
          'session has none (started without a window system, or no X display). Scan with ''view'', ' ...
          'false, or start the session with a display.']);
  end
  scan_store('begin', []);
  f = start(o);
  % Short of its return (an error, or Ctrl-C, which no catch sees), the
  % scan's fusion is kept for 'last'.
  cleanup = onCleanup(@() end_scan(f.id));
  % The folder claimed once the fusion has started (a refusal frees it);
  % whatever ends the scan, the pairs taken reach the disk.
  recording = [];
  if ~isempty(o.record)
    recording = korvanel_fuse_recording('start', o.record, o.calibration, o.values);
    record_cleanup = onCleanup(@() korvanel_fuse_recording('abandon')); %#ok<NASGU>
  end
  scan_store('update', struct('f', f, 'sent', [], 'missed', 0, 'views', 0, 'progress', korvanel_fuse_progress('start'), ...
                              'model', [], 'save', o.save));
  model = scan(frames, o.view, o.quiet, recording);
  scan_store('done');
  clear cleanup;
end

% The one call's loop: pairs from korvanel(2) fused until FRAMES were fed,
% the source ended, or the window was closed or told to stop.  Each pair
% is fused on the core's own thread while the next is taken and the last
% shown, and written to RECORDING ([] for none) on the record core's.  What the scan has reached is in scan_store after each pair, for
% end_scan; its model too, before its fusion is freed.
function model = scan(frames, view, quiet, recording)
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
    ui = korvanel_fuse_window('open');
  end
  unread = struct('pairs', 0, 'file', '', 'problem', '');  % the replay's pairs that gave no frame
  empty = 0;
  taken = 0;  % pairs taken from the sensor
  % The sensor's own count of what it made, where its runtime notes each
  % frame (korvanel_frame_info): the pairs that brought a new frame and,
  % for each stream, the new frames taken and the drops since the first.
  noted = exist('korvanel_frameinfo_core', 'file') == 3;
  numbered = struct('counts', true, 'pairs', 0, 'taken', [0 0], 'first', [], 'made', [0 0]);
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
      if ~isempty(info)
        unread = note_unread(unread, info);
      end
      % A replay that ended, or a sensor that gave nothing for 3 s.
      if (~isempty(info) && info.ended) || empty >= 90 || (view && korvanel_fuse_window('stopped', ui))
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
    if ~isempty(recording)
      % The time as the recording's file names give it, so that a replay
      % of it gives the trajectory's own.
      stamp = round(stamp * 1e6) / 1e6;
    end
    accelerometer = NaN(1, 3);
    if noted
      [noted, numbered, accelerometer] = frame_numbers(numbered);
    end
    if counting && noted && numbered.counts
      % The sensor's frame numbers: the frames each stream made from the
      % first pair on (taken new, or dropped), less the pairs that took any.
      s.missed = max(s.missed, max(numbered.made) - numbered.pairs);
    elseif counting
      % Without them, the host's clock: the periods since the first pair,
      % less the pairs taken in them.  Counted over the whole span, not gap
      % by gap: a busy scan's captures return at once with a frame that
      % waited, a steady 2.4 periods apart, and rounding each gap would
      % drop the fractions.
      s.missed = max(s.missed, round((now - first_pair) / period) + 1 - taken);
    end
    % This pair is sent (copied while the one before it fuses); that one,
    % fused while this was taken, is then taken and recorded, and this one
    % fuses at once, while that one is shown.
    s = send_pair(s, d, c, stamp, accelerometer, came(2), view_mode(view, ui));
    if ~isempty(recording)
      recording = korvanel_fuse_recording('pair', recording, stamp, d, c);
    end
    shown = [];
    picture = [];
    colour_picture = [];
    if numel(s.sent) > 1
      shown = s.sent(1);
      [s, picture, colour_picture] = take_sent(s, 'update');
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
      s.progress = korvanel_fuse_progress('show', s.progress, progress_text(s, rate));
      next_progress = floor(now) + 1;
      scan_store('update', s);
    end
  end
  % The last pair sent, fused as the loop ended.
  shown = s.sent;
  [s, picture, colour_picture] = take_sent(s, 'update');
  if view && ~isempty(shown) && ~korvanel_fuse_window('stopped', ui)
    ui = show_pair(ui, s, picture, colour_picture, shown, Inf, rate);
    s.views = s.views + 1;
    scan_store('update', s);
  end
  % Every pair taken on disk before the mesh is made.
  if ~isempty(recording)
    [recording, written] = korvanel_fuse_recording('stop', recording);
  end
  % The window stays as the last pair left it, with the final counts.
  if view
    korvanel_fuse_window('counts', ui, counts_text(s, rate), count_lines(s, rate));
  end
  if taken == 0 && ~(view && korvanel_fuse_window('stopped', ui))
    no_frames(s, replaying, unread);
  end
  if ~view && ~quiet
    s.progress = korvanel_fuse_progress('show', s.progress, progress_text(s, rate));
    s.progress = korvanel_fuse_progress('end', s.progress);
    scan_store('update', s);
  end
  if ~isempty(recording) && ~quiet
    fprintf('korvanel_fuse: %d pairs recorded into %s.\n', written, recording.folder);
  end
  if ~isempty(s.save)
    korvanel_fuse_save(s.f, s.save);
  end
  % Meshed with the fusion kept open, and freed only once the model is
  % stored: short of that, end_scan keeps the fusion (memory short for the
  % mesh, or a stop as it meshes), after it the model, for 'last'.
  try
    s.model = mesh_model(s);
  catch failure
    scan_store('keep', s);
    error('Korvanel:fuse', ['%s; the scan''s volume is kept: model = korvanel_fuse(''last'') meshes it ' ...
          'again (once memory is freed).'], failure.message);
  end
  scan_store('update', s);
  korvanel_fuse_free(s.f.id);
  model = s.model;
  fused = size(model.trajectory, 1);
  periods = fused + numel(model.lost) + model.missed;
  if periods - fused > periods / 10
    warning('Korvanel:fuseLost', ['korvanel_fuse: %d of %d sensor periods were not fused: %d pairs lost ' ...
            '(tracking lost, or too few readings) and %d periods missed (the scan was busy).'], ...
            periods - fused, periods, numel(model.lost), model.missed);
  end
  if unread.pairs > 0
    warning('Korvanel:fuseReplay', ['korvanel_fuse: %d of the recording''s pairs gave no frame and were not ' ...
            'fed, the last because %s; the scan ended after %d pairs fed.'], unread.pairs, unread.problem, ...
            fused + numel(model.lost));
  end
end

% A capture that gave nothing from the replay INFO: a pair whose image
% could not be read, counted once (its file named the problem), or one
% not yet due.
function unread = note_unread(unread, info)
  if ~isempty(info.problem) && ~strcmp(info.problemFile, unread.file)
    unread.pairs = unread.pairs + 1;
    unread.file = info.problemFile;
    unread.problem = info.problem;
  end
end

% What the scan has reached, as the window's title gives it.
function text = counts_text(s, rate)
  text = sprintf('%d fused, %d lost, %d missed, %.1f frames/s', size(s.f.trajectory, 1), numel(s.f.lost), ...
                 s.missed, rate);
end

% The progress line: the counts, and why the last pair was lost while the
% pairs are lost.
function text = progress_text(s, rate)
  text = counts_text(s, rate);
  why = last_lost(s.f);
  if ~isempty(why)
    text = [text '; lost: ' why];
  end
end

% The counts drawn in the window: as the title's, then the pairs lost
% by why.
function lines = count_lines(s, rate)
  lines = {counts_text(s, rate), 'none lost'};
  codes = unique(s.f.why);
  if ~isempty(codes)
    words = korvanel_fuse_records('why', codes);
    for k = 1:numel(codes)
      words{k} = sprintf('%d %s', nnz(s.f.why == codes(k)), words{k});
    end
    lines{2} = ['lost: ' strjoin(words, ', ')];
  end
end

% Why the last pair of fusion record f was lost: '' where it was fused
% (or none was fed).
function why = last_lost(f)
  why = '';
  if ~isempty(f.lost) && f.lost(end) == f.served
    words = korvanel_fuse_records('why', f.why(end));
    why = words{1};
  end
end

% What the view of the next pair sent is to be, as the core takes it: 0
% none, 1 shaded, 2 in the model's colours (c in the window).
function mode = view_mode(view, ui)
  mode = 0;
  if view
    mode = 1 + korvanel_fuse_window('coloured', ui);
  end
end

% A scan that took no pair and was not stopped by the user: said, its
% fusion freed (there is no model to keep for 'last').
function no_frames(s, replaying, unread)
  scan_store('done');
  korvanel_fuse_free(s.f.id);
  if replaying && unread.pairs > 0
    detail = sprintf('the recording''s %d pairs gave none, the last because %s', unread.pairs, unread.problem);
  elseif replaying
    detail = 'the recording played gave none (korvanel_replay says what it holds)';
  else
    detail = ['none in 90 captures in a row: is it plugged in and powered (korvanel_preview shows what it ' ...
              'gives)? A recording plays with korvanel_replay'];
  end
  error('Korvanel:fuse', 'no frames came from the sensor: %s.', detail);
end

% The pair SENT (taken, recorded in s) in the window at the scan's time
% NOW; STOPPED: the window was closed or told to stop.
function [ui, stopped] = show_pair(ui, s, picture, colour_picture, sent, now, rate)
  if ~sent.colour_came
    colour_picture = [];
  end
  [ui, stopped] = korvanel_fuse_window('show', ui, picture, colour_picture, last_lost(s.f), now, ...
                                       counts_text(s, rate), count_lines(s, rate));
end

% A pair sent to the core of the running scan s, fused there while the
% caller goes on, the pairs sent before it not yet taken; VIEW: the view
% is cast after it (the view of its pose, for the next pair), as
% view_mode gives it.  It is in
% the store before the core has it: a stop in between leaves one the core
% never got, which settle drops.
function s = send_pair(s, depth, colour, stamp, accelerometer, colour_came, view)
  [given, stamp] = korvanel_fuse_records('given', s.f, stamp, numel(s.sent));
  s.sent = [s.sent, struct('stamp', stamp, 'accelerometer', accelerometer, 'colour_came', colour_came)];
  scan_store('update', s);
  korvanel_fuse_call(counted(s.f), depth, colour, given, double(view));
end

% The oldest pair of s.sent, waited for and recorded in s.f (none sent:
% nothing to do); PICTURE is its view and COLOUR_PICTURE its colour image
% at the view's size ([] where no view was asked).  The record and the
% list of pairs sent move together into the store, with STORE ('update'
% or 'keep'); a stop between the core's answer and that is set right by
% settle, from the core's own copy.
function [s, picture, colour_picture] = take_sent(s, store)
  picture = [];
  colour_picture = [];
  if isempty(s.sent)
    return;
  end
  [pose, lost, volume, picture, colour_picture] = korvanel_fuse_call(counted(s.f), 1);
  s.f = add_pair(s.f, s.sent(1).stamp, s.sent(1).accelerometer, pose, lost, volume);
  s.sent(1) = [];
  scan_store(store, s);
end

% The record of the kept scan s made the core's, in the store as it goes:
% a pair the core gave back whose outcome s had not recorded (a stop
% between the two) recorded from the core's copy; a pair s meant to send
% that the core never got dropped; then the pairs sent, taken.
function s = settle(s)
  [given, sent, pose, lost, volume] = korvanel_fuse_call(double(s.f.id), -1);
  if given > s.f.served && ~isempty(s.sent)
    s.f = add_pair(s.f, s.sent(1).stamp, s.sent(1).accelerometer, pose, lost, volume);
    s.sent(1) = [];
  end
  s.sent = s.sent(1:min(end, sent));
  scan_store('keep', s);
  while ~isempty(s.sent)
    s = take_sent(s, 'keep');
  end
end

% Fusion f as the core checks it: its handle and the pairs taken back.
function fusion = counted(f)
  fusion = [double(f.id), double(f.served)];
end

% Frees every fusion open: N, how many, said when SAY.  A stopped scan's
% fusion kept for 'last' is among them: with it goes what 'last' would
% give (a model already made is kept).
function n = clear_fusions(say)
  n = korvanel_fuse_call([]);
  kept = scan_store('kept');
  if ~isempty(kept) && isempty(kept.model)
    scan_store('drop');
  end
  if say
    fprintf('korvanel_fuse: fusions freed: %d.\n', n);
  end
end

% The model of the scan s: its fusion's mesh, the fusion left open.
function model = mesh_model(s)
  mesh = cell(1, 5);
  [mesh{:}] = korvanel_fuse_call(counted(s.f), 0);
  model = korvanel_fuse_records('model', s.f, mesh, s.missed, s.views);
  model.gravity = gravity_of(s.f);
end

% korvanel_fuse('last'): the model kept, meshed now if the scan stopped
% before it was; kept again while the mesh is not in hand.
function model = take_last()
  s = scan_store('kept');
  model = [];
  if isempty(s)
    return;
  end
  if isempty(s.model)
    if ~is_open(s.f.id)
      scan_store('drop');
      error('Korvanel:fuse', ['the stopped scan''s volume is gone (korvanel_fuse_core was cleared since): ' ...
            'there is no model to give.']);
    end
    s = settle(s);
    s.model = mesh_model(s);
    scan_store('keep', s);
  end
  model = s.model;
  scan_store('drop');
end

% Whether the fusion ID names is open (asking what it gave back, which
% changes nothing).
function yes = is_open(id)
  yes = true;
  try
    korvanel_fuse_call(double(id), -1);
  catch %#ok<CTCH>
    yes = false;
  end
end

function f = start(o)
  if ~isempty(o.resume)
    f = korvanel_fuse_resume(o.resume, o.budget, o.poses, o.posesFile, o.rowsRead);
    % The file keeps no gravity: the pairs fused from here give it.
    f.gravity = zeros(1, 3);
    f.rotation = reshape(o.values(9:17), 3, 3);
    return;
  end
  % No size: no box, the volume reaches wherever surfaces are seen; no
  % budget: what the host can give.
  box = [o.size, o.origin];
  if isempty(box)
    box = zeros(1, 6);
  end
  budget = o.budget;
  if isempty(budget)
    budget = 0;
  end
  id = korvanel_fuse_call([o.voxel, box, o.values, budget, o.rowsRead]);
  f = korvanel_fuse_records('new', id, o.poses, o.posesFile);
  f.gravity = zeros(1, 3);  % the sum of the pairs' ways down, in the model
  f.rotation = reshape(o.values(9:17), 3, 3);  % depth to colour
end

% What the core made of the next pair, into f (korvanel_fuse_records
% 'add'); fused, the way down its ACCELEROMETER gives, where it gives one
% surely, added to f's.  Summed over the scan, the camera's own
% accelerations (a hand swinging it) mostly cancel and gravity stays.
function f = add_pair(f, stamp, accelerometer, pose, lost, volume)
  f = korvanel_fuse_records('add', f, stamp, pose, lost, volume);
  % An f made by hand, without them, goes without gravity.
  if ~lost && isfield(f, 'rotation') && isfield(f, 'gravity')
    down = korvanel_fuse_gravity(accelerometer, f.rotation, f.trajectory(end, 2:8));
    if ~isempty(down)
      f.gravity = f.gravity + down;
    end
  end
end

% The model's gravity from f: the way down its pairs gave, as a unit
% vector; [] where none gave one.
function gravity = gravity_of(f)
  gravity = [];
  if ~isfield(f, 'gravity')
    return;
  end
  strength = sqrt(sum(f.gravity .^ 2));
  if strength > 0
    gravity = f.gravity / strength;
  end
end

% After a capture, the sensor's frame numbers (korvanel_frame_info) into
% NUMBERED, and the ACCELEROMETER's reading (NaN where none).  NOTED false
% where the frame info is not there (another module in korvanel's place
% raises), and numbered.counts false where it has no numbers to count from
% (NaN): from then on the scan goes without them.
function [noted, numbered, accelerometer] = frame_numbers(numbered)
  noted = true;
  accelerometer = NaN(1, 3);
  try
    info = korvanel_frame_info();
  catch %#ok<CTCH>
    noted = false;
    return;
  end
  accelerometer = info.accelerometer;
  dropped = [info.depth.dropped, info.colour.dropped];
  fresh = [info.depth.new, info.colour.new];
  numbered.counts = numbered.counts && all(isfinite(dropped));
  if ~numbered.counts
    return;
  end
  if isempty(numbered.first)
    numbered.first = dropped;
  end
  numbered.pairs = numbered.pairs + any(fresh);
  numbered.taken = numbered.taken + fresh;
  numbered.made = numbered.taken + dropped - numbered.first;
end

% One frame pair into the fusion f, or 'finish'.
function out = feed(f, rest)
  if ~korvanel_fuse_records('valid', f)
    error('Korvanel:fuse', 'f must be what korvanel_fuse(''start'', ...) returned.');
  end
  if numel(rest) == 1 && is_word(rest{1}, 'finish')
    % The fusion freed only once its mesh is made and held.
    mesh = cell(1, 5);
    [mesh{:}] = korvanel_fuse_call(counted(f), 0);
    out = korvanel_fuse_records('model', f, mesh, 0, 0);
    out.gravity = gravity_of(f);
    korvanel_fuse_free(f.id);
    return;
  end
  if numel(rest) == 2 && is_word(rest{1}, 'save')
    korvanel_fuse_save(f, rest{2});
    out = f;
    return;
  end
  if (numel(rest) ~= 2 && numel(rest) ~= 3) || ischar(rest{1})
    refuse_call();
  end
  depth = rest{1};
  colour = rest{2};
  accelerometer = NaN(1, 3);
  if numel(rest) == 3
    accelerometer = rest{3};
    if ~isnumeric(accelerometer) || ~isreal(accelerometer) || numel(accelerometer) ~= 3
      refuse_call(['the accelerometer must be 3 real numbers, [x y z] in m/s^2 as korvanel_frame_info ' ...
                   'gives it (NaN for none): ']);
    end
  end
  g = korvanel_geometry();
  korvanel_check_frame(depth, 'depth', [g.rows g.columns], 'Korvanel:fuse', false);
  korvanel_check_frame(colour, 'colour', [g.rows g.columns g.planes], 'Korvanel:fuse', false);
  [given, stamp] = korvanel_fuse_records('given', f, frame_time(), 0);
  if ~isempty(given)
    given = {given};
  else
    given = {};
  end
  [pose, lost, volume] = korvanel_fuse_call(counted(f), depth, colour, given{:});
  out = add_pair(f, stamp, accelerometer, pose, lost, volume);
end

% The scan under way (what end_scan keeps when the scan ends short of its
% return) and the scan kept from one that did, until 'last' takes its
% model, the next scan begins or korvanel_fuse is cleared: then its fusion
% is freed, by the guard (whose clean-up runs as korvanel_fuse is cleared,
% too).
function out = scan_store(action, value)
  persistent running kept guard
  out = [];
  switch action
    case 'begin'
      guard = [];
      kept = [];
      running = value;
    case 'update'
      running = value;
    case 'running'
      out = running;
    case 'done'
      running = [];
    case 'keep'
      if isempty(kept) || ~isequal(kept.f.id, value.f.id)
        guard = onCleanup(@() korvanel_fuse_free(value.f.id));
      end
      kept = value;
      running = [];
    case 'kept'
      out = kept;
    case 'drop'
      guard = [];
      kept = [];
  end
end

% The one call's onCleanup.  After its return nothing is left to do;
% short of it (Ctrl-C, an error) the scan is kept for
% korvanel_fuse('last'), its record set right with the core's.  A scan
% stopped before it was stored, or kept already, leaves nothing here.
function end_scan(id)
  s = scan_store('running');
  if isempty(s) || ~isequal(s.f.id, id)
    kept = scan_store('kept');
    if isempty(kept) || ~isequal(kept.f.id, id)
      korvanel_fuse_free(id);
    end
    return;
  end
  scan_store('keep', s);
  korvanel_fuse_progress('end', s.progress);
  if isempty(s.model)
    try
      s = settle(s);
    catch %#ok<CTCH>
      % A second stop, or the core gone: 'last' settles the rest.
    end
  end
  saved = '';
  if ~isempty(s.save) && isempty(s.model)
    try
      korvanel_fuse_save(s.f, s.save);
      saved = sprintf(' The fusion is saved in %s: korvanel_fuse(frames, ''resume'', file) carries it on.', s.save);
    catch failure
      saved = sprintf(' It could not be saved: %s', failure.message);
    end
  end
  fprintf(['korvanel_fuse: the scan stopped part way, after %d pairs (%d fused); its model is kept: ' ...
           'model = korvanel_fuse(''last'') takes it.%s\n'], s.f.served, size(s.f.trajectory, 1), saved);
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

%!test
%! fail('korvanel_fuse(0)', 'korvanel_fuse takes');
%!test
%! fail('korvanel_fuse(''start'', ''voxel'', -1)', 'voxel must be');
%!test
%! fail('korvanel_fuse(''start'', ''rowsRead'', 0.05)', 'rowsRead must be');
%!error <not of 'start'> korvanel_fuse('start', 'quiet', true)
%!error <not of 'start'> korvanel_fuse('start', 'record', 'folder')
%!error <the poses' file name> korvanel_fuse('start', 'poses', '')
%!error <true or false> korvanel_fuse(10, 'view', [true true])
%!error <nothing more> korvanel_fuse('last', [])
%!error <nothing more> korvanel_fuse('clear', 1)
%!error <korvanel_fuse takes> [a, b] = korvanel_fuse('last')
