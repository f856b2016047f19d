function failures = test_replay(sensor)
% TEST_REPLAY  korvanel_replay through the module: a recording of the
% simulated room played back bit for bit at each pace, with its end, its
% loop and its starts; the real frame pair as a public-style folder (no
% sensor-depth/), paired by time or by associations.txt; a pair whose image
% went bad after the choice; the helpers' default camera following the
% choice; clear all.  SENSOR is a word of the live sensor's name
% ('simulated', the default, or 'libfreenect', where no sensor is there to
% record from: the folders alone).  Timing is checked only where a margin
% of a whole period or more holds whatever the load; rates are the
% benchmark's.
  if nargin < 1
    sensor = 'simulated';
  end
  checks = {};
  recording = '';
  if strcmp(sensor, 'simulated')
    recording = tempname();
    korvanel_record(recording, 1.5, 'quiet', true);
    [depths, colours, stamps] = recorded_pairs(recording);
    before = folder_state(recording);
    checks = [checks; recorded_pace_checks(recording, depths, colours, stamps)];
    checks = [checks; fast_checks(recording, depths, colours, stamps)];
    checks(end + 1, :) = {'nothing written into the folder played back', isequal(folder_state(recording), before)};
  end
  checks = [checks; public_checks()];
  checks = [checks; live_and_gap_checks()];
  checks = [checks; damaged_checks()];
  checks = [checks; choice_checks(sensor)];
  korvanel_replay([]);
  if ~isempty(recording)
    remove_folder(recording);
  end
  failures = report_checks(checks);
end

% Every pair in order, none before its time from korvanel(1) (a capture
% ends at least the pair's offset after it), none skipped.
function checks = recorded_pace_checks(folder, depths, colours, stamps)
  korvanel_replay(folder);
  started = tic;  % the call korvanel(1), whose clock starts inside it
  [d, c] = korvanel(1); %#ok<ASGLU>
  got = 0;
  in_order = true;
  early = 0;
  while got < numel(stamps)
    [d, c] = korvanel(2);
    if ~any(d(:))
      continue;
    end
    got = got + 1;
    early = max(early, stamps(got) - stamps(1) - toc(started));
    in_order = in_order && isequal(d, depths{got}) && isequal(c, colours{got});
  end
  [d, c] = korvanel(2);
  info = korvanel_replay();
  checks = {sprintf('recorded pace: all %d pairs bit for bit, in order', numel(stamps)), in_order; ...
            sprintf('recorded pace: no pair before its recorded time (earliest by %.4f s)', early), early <= 1e-3; ...
            'the end: no frame (all zeros), ended, every pair served', ...
            ~any(d(:)) && ~any(c(:)) && info.ended && info.served == numel(stamps) && ...
            info.timestamp == stamps(end) && strcmp(info.kind, 'korvanel_record')};
  calibration = korvanel_calibration();
  text = fileread(fullfile(folder, 'calibration.json'));
  checks(end + 1, :) = {'korvanel_calibration() is the recording''s calibration.json', ...
                        ~isempty(strfind(text, sprintf('"fx": %.15g', calibration.depth.fx))) && ...
                        isequal(calibration.translation, [-0.025; 0; 0])};
  [unused, depth_on_colour] = korvanel_align(depths{1}, colours{1}); %#ok<ASGLU>
  aligned = double(imread(fullfile(folder, 'depth', sprintf('%.6f.png', stamps(1))))) / 5;
  checks(end + 1, :) = {'korvanel_align on a replayed pair gives the recorded depth/ image', ...
                        max(abs(depth_on_colour(:) - aligned(:))) <= 0.1};
end

% 'fast': all at once; start and startTime; the loop.
function checks = fast_checks(folder, depths, colours, stamps)
  n = numel(stamps);
  korvanel_replay(folder, 'pace', 'fast', 'start', n - 1, 'loop', true);
  [d, c] = korvanel(1); %#ok<ASGLU>
  order = zeros(1, 4);
  whole = true;
  for k = 1:4
    [d, c] = korvanel(2);
    info = korvanel_replay();
    order(k) = find(stamps == info.timestamp, 1);
    whole = whole && isequal(d, depths{order(k)}) && isequal(c, colours{order(k)});
  end
  checks = {sprintf('fast, start %d, loop: pairs %s', n - 1, mat2str(order)), ...
            isequal(order, [n - 1, n, 1, 2]) && whole};
  korvanel_replay(folder, 'pace', 'fast', 'startTime', stamps(3) - 1e-4);
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2); %#ok<ASGLU>
  checks(end + 1, :) = {'startTime: the first pair at or after it', isequal(d, depths{3})};
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2); %#ok<ASGLU>
  checks(end + 1, :) = {'every korvanel(1) starts there again', isequal(d, depths{3})};
end

% The real frame pair as other tools write the layout.
function checks = public_checks()
  data = fullfile(fileparts(mfilename('fullpath')), '..', 'data', 'tum-frame');
  depth = double(imread(fullfile(data, 'depth.png')));
  colour = imread(fullfile(data, 'colour.png'));
  checks = {};
  for kind = {'public', 'associated'}
    folder = replay_fixture(kind{1});
    korvanel_replay(folder, 'pace', 'fast');
    [d, c] = korvanel(1); %#ok<ASGLU>
    served = {};
    for k = 1:4
      [d, c] = korvanel(2);
      served{k} = {d, c}; %#ok<AGROW>
    end
    info = korvanel_replay();
    ok = true;
    for k = 1:3
      millimetres = round(circshift(depth, [0 8 * (k - 1)]) / 5);
      millimetres(millimetres > 4095) = 0;
      [di, ci] = korvanel_images(served{k}{1}, served{k}{2});
      ok = ok && isequal(di, millimetres) && isequal(ci, circshift(colour, [0 8 * (k - 1)]));
    end
    calibration = korvanel_calibration();
    if strcmp(kind{1}, 'public')
      camera = [525 525 319.5 239.5];
    else
      camera = [520.5 521.5 320.25 240.75];
    end
    d3 = served{3}{1};
    [xyz, rgb] = korvanel_pointcloud(d3, served{3}{2});
    [xyz_given, rgb_given] = korvanel_pointcloud(d3, served{3}{2}, calibration);
    checks(end + 1, :) = {sprintf('%s folder: 3 pairs (one depth image unpaired), depth in mm, past 4095 mm none', kind{1}), ...
                          ok && ~any(served{4}{1}(:)) && info.pairs == 3 && strcmp(info.kind, 'TUM RGB-D')}; %#ok<AGROW>
    checks(end + 1, :) = {sprintf('%s folder: one camera for both, and the helpers'' default', kind{1}), ...
                          isequal([calibration.depth.fx calibration.depth.fy calibration.depth.cx calibration.depth.cy], camera) && ...
                          isequal(calibration.colour, calibration.depth) && isequal(calibration.translation, [0; 0; 0]) && ...
                          isequal(xyz, xyz_given) && isequal(rgb, rgb_given) && any(rgb(:))}; %#ok<AGROW>
    remove_folder(folder);
  end
end

% 'live' serves the pair due when the capture asks, skipping those that
% came due while the caller was busy; at the recorded pace a capture
% whose pair is not due within the module's wait is empty, and the pair
% comes later, none early.  Pairs at 0, 0.1 and 0.5 s.  Each outcome is
% checked against the times read around its capture, not held to them:
% the playback's clock starts inside korvanel(1), between STARTED and
% READY, so at a capture asked at ASKED and answered at ANSWERED it reads
% between ASKED - READY and ANSWERED, whatever the load.
function checks = live_and_gap_checks()
  folder = replay_fixture('public');
  first = 1305031102;
  offsets = [0 0.1 0.5];
  korvanel_replay(folder, 'pace', 'live');
  started = tic;
  [d, c] = korvanel(1); %#ok<ASGLU>
  ready = toc(started);
  pause(0.25);
  asked = toc(started);
  [d, c] = korvanel(2); %#ok<ASGLU>
  answered = toc(started);
  info = korvanel_replay();
  k = find(abs(first + offsets - info.timestamp) < 1e-6);
  due_then = ~isempty(k) && offsets(k) <= answered && (k == numel(offsets) || offsets(k + 1) > asked - ready);
  checks = {sprintf('live: after %.2f s the pair due then (pair %d of 3), the first skipped', asked - ready, k), ...
            any(d(:)) && info.served == 1 && due_then && k >= 2};
  korvanel_replay(folder);
  started = tic;
  [d, c] = korvanel(1); %#ok<ASGLU>
  ready = toc(started);
  empty = 0;
  got = 0;
  consistent = true;
  for capture = 1:200
    asked = toc(started);
    [d, c] = korvanel(2);
    answered = toc(started);
    if any(d(:)) ~= any(c(:))
      consistent = false;
    elseif any(d(:))
      got = got + 1;
      info = korvanel_replay();
      consistent = consistent && abs(info.timestamp - first - offsets(got)) < 1e-6 && offsets(got) <= answered;
    else
      consistent = consistent && got < numel(offsets) && offsets(got + 1) > asked - ready;
      empty = empty + 1;
    end
    if got == numel(offsets) || ~consistent
      break;
    end
  end
  checks(end + 1, :) = {sprintf(['recorded pace over gaps of 0.1 and 0.4 s: %d empty captures, each before ' ...
                                 'its pair was due, then every pair in order, none early'], empty), ...
                        got == numel(offsets) && consistent};
  remove_folder(folder);
end

% An image changed on disk after the choice gives no frame, is reported,
% and the pair after it still comes, the report then cleared: an image
% damaged in place, and one replaced by a link out of the folder (to a
% good image), which playback must not follow.
function checks = damaged_checks()
  checks = {};
  changes = {'an image damaged', 'damaged'; 'an image replaced by a link out of the folder', 'outside'};
  for k = 1:size(changes, 1)
    folder = replay_fixture('public');
    korvanel_replay(folder, 'pace', 'fast');
    listed = dir(fullfile(folder, 'rgb', '*.png'));
    name = fullfile(folder, 'rgb', listed(2).name);
    outside = [tempname() '.png'];
    if k == 1
      fid = fopen(name, 'r+');
      fseek(fid, 200, 'bof');
      fwrite(fid, zeros(1, 2000, 'uint8'));
      fclose(fid);
    else
      copyfile(name, outside);
      delete(name);
      symlink(outside, name);
    end
    [d, c] = korvanel(1); %#ok<ASGLU>
    served = zeros(1, 3);
    for pair = 1:3
      [d, c] = korvanel(2);
      served(pair) = any(d(:)) && any(c(:));
      if pair == 2
        info = korvanel_replay();
      end
    end
    after = korvanel_replay();
    checks(end + 1, :) = {sprintf(['%s after the choice: no frame, reported (%s: %s), the next pair comes ' ...
                                   'and the report is cleared (''%s'')'], changes{k, 1}, info.problemFile, ...
                                  info.problem, after.problem), ...
                          isequal(served, [1 0 1]) && strcmp(info.problemFile, ['rgb/' listed(2).name]) && ...
                          ~isempty(strfind(info.problem, changes{k, 2})) && isempty(after.problem) && ...
                          isempty(after.problemFile)}; %#ok<AGROW>
    remove_folder(folder);
    if exist(outside, 'file')
      delete(outside);
    end
  end
end

% The choice outlives clear all; korvanel_replay([]) undoes it.
function checks = choice_checks(sensor)
  folder = replay_fixture('public');
  korvanel_replay(folder, 'pace', 'fast');
  clear_all();
  info = korvanel_replay();
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2); %#ok<ASGLU>
  after = korvanel_replay();
  checks = {'clear all keeps the choice', ~isempty(info) && after.served == 1};
  korvanel_replay([]);
  [info, source] = korvanel_replay();
  checks(end + 1, :) = {sprintf('korvanel_replay([]): the live sensor (%s)', source), ...
                        isempty(info) && ~isempty(strfind(source, sensor))};
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2); %#ok<ASGLU>
  calibration = korvanel_calibration();
  checks(end + 1, :) = {'then the sensor (frames only where there is one) and its nominal calibration again', ...
                        any(d(:)) == strcmp(sensor, 'simulated') && calibration.depth.fx == 571.26};
  remove_folder(folder);
end

% The recording's pairs as the module gave them, from its own files.
function [depths, colours, stamps] = recorded_pairs(folder)
  text = fileread(fullfile(folder, 'associations.txt'));
  lines = strsplit(strtrim(text), sprintf('\n'));
  depths = cell(1, numel(lines));
  colours = depths;
  stamps = zeros(1, numel(lines));
  for k = 1:numel(lines)
    fields = strsplit(lines{k}, ' ');
    stamps(k) = str2double(fields{1});
    sensor = double(imread(fullfile(folder, 'sensor-depth', [fields{1} '.png'])));
    rgb = double(imread(fullfile(folder, fields{2})));
    depths{k} = reshape(sensor.', 480, 640);
    colours{k} = reshape(permute(rgb, [3 2 1]), 480, 640, 3);
  end
end

% Every entry of the recording's folders, with its size and time ('..'
% left out: it is the folder above, which other work changes).
function state = folder_state(folder)
  state = {};
  for sub = {'', 'rgb', 'depth', 'sensor-depth'}
    listed = dir(fullfile(folder, sub{1}));
    listed = listed(~strcmp({listed.name}, '..'));
    state = [state; {listed.name}', {listed.bytes}', {listed.datenum}']; %#ok<AGROW>
  end
end

% clear all, here so that it leaves the caller's variables.
function clear_all()
  clear('all');
end
