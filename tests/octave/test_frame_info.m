function failures = test_frame_info(table_path)
% TEST_FRAME_INFO  korvanel_frame_info, korvanel_tilt and korvanel_led on
% the simulated sensor: the rows of the shared frame info table it can make
% (captures paced so the sensor skips the table's frames), its 30 Hz clock
% and the drops a pause makes, gravity turned by the motor, the refusals; a
% recording played back with the frame info it was captured with; a public
% sequence's accelerometer.txt, each pair given its nearest row; and the
% error before a capture and once the sensor is released.
  checks = {};
  period = 1 / 30;
  korvanel_replay([]);
  [d, c] = korvanel(1); %#ok<ASGLU>
  checks(end + 1, :) = {'before any capture: Korvanel:frameInfo', raises_frame_info()};
  checks = [checks; table_checks(table_path, period)];

  % 60 captures with one pause of 100 ms (three periods) after the 30th.
  [d, c] = korvanel(1); %#ok<ASGLU>
  infos = cell(1, 60);
  for k = 1:60
    if k == 31
      pause(0.1);
    end
    [d, c] = korvanel(2); %#ok<ASGLU>
    infos{k} = korvanel_frame_info();
  end
  depth = cellfun(@(i) i.depth, infos);
  steps = diff([depth.timestamp]);
  dropped = [depth.dropped];
  rises = diff(dropped);
  % The pause drops three periods; a busy machine may hold the capture
  % after it up longer, which the computer's own times of the captures show.
  held = diff(cellfun(@(i) i.time, infos));
  late = round(held(30) / period) - 1;
  checks(end + 1, :) = {sprintf('the pause drops 3 (+-1) frames, or what the host held it up by (%d, %d)', ...
                                rises(30), late), ...
                        rises(30) >= 2 && (abs(rises(30) - 3) <= 1 || abs(rises(30) - late) <= 1)};
  % A capture the machine held up late drops frames as the pause does:
  % each step is one period and a period for each frame dropped.
  others = [1:29, 31:59];
  checks(end + 1, :) = {'timestamps 1/30 s apart otherwise, a period more for each drop (to the millisecond)', ...
                        all(abs(steps(others) - (1 + rises(others)) * period) < 1.5e-3) && ...
                        all(rises(others) <= max(0, round(held(others) / period) - 1) + 1)};
  checks(end + 1, :) = {'frame numbers step with the clock', ...
                        all(abs(diff([depth.frame]) - steps / period) < 0.1)};
  colour = cellfun(@(i) i.colour, infos);
  checks(end + 1, :) = {'the pair shares its frame and time', isequal([colour.frame], [depth.frame]) && ...
                        isequal([colour.timestamp], [depth.timestamp])};
  checks(end + 1, :) = {'every frame new', all([depth.new]) && all([colour.new])};
  times = cellfun(@(i) i.time, infos);
  checks(end + 1, :) = {'the host times are now and increase', all(diff(times) > 0) && abs(times(end) - time()) < 5};

  % The motor turns the camera: gravity by the angle, and the view.
  korvanel_tilt(0);
  [d0, c] = korvanel(2); %#ok<ASGLU>
  level = korvanel_frame_info();
  reached = korvanel_tilt(10);
  [d10, c] = korvanel(2); %#ok<ASGLU>
  up = korvanel_frame_info();
  a = level.accelerometer;
  b = up.accelerometer;
  checks(end + 1, :) = {'level: gravity along -y, 1 g', abs(a(2) + 9.80665) < 1e-9 && abs(norm(a) - 9.80665) < 1e-9};
  checks(end + 1, :) = {'korvanel_tilt(10) reaches 10 and says so', abs(reached - 10) < 1e-9 && abs(up.tilt - 10) < 1e-9};
  checks(end + 1, :) = {'tilting 10 degrees turns gravity by 10 (+-0.5)', ...
                        abs(acosd(dot(a, b) / (norm(a) * norm(b))) - 10) < 0.5};
  checks(end + 1, :) = {'looking up shows more wall: less of the floor in view', nnz(d10(:) < 1500) < nnz(d0(:) < 1500)};
  checks(end + 1, :) = {'korvanel_tilt(40) refused', raises('korvanel_tilt(40)', 'Korvanel:tilt')};
  checks(end + 1, :) = {'korvanel_led refused: the simulated sensor has none', raises('korvanel_led(''green'')', 'Korvanel:led')};
  korvanel_tilt(-asind(0.2));

  checks = [checks; round_trip_checks()];
  checks = [checks; public_accelerometer_checks()];

  munlock('korvanel');
  clear('korvanel');
  checks(end + 1, :) = {'after the sensor is released: Korvanel:frameInfo', raises_frame_info()};
  failures = report_checks(checks);
end

% The table's rows whose captures all have both frames: captures paced so
% that the sensor makes the frames the table skips (a frame period slept
% for each), the drops then as the table's (+-1) and the last frame new.
function checks = table_checks(table_path, period)
  checks = {};
  rows = read_case_table(table_path);
  for r = 1:numel(rows)
    row = rows{r};
    fields = row(2:end - 2);
    numbers = zeros(1, numel(fields));
    both = true;
    for k = 1:numel(fields)
      parts = strsplit(fields{k}, ',');
      both = both && ~any(strcmp(parts, '-'));
      numbers(k) = sscanf(parts{1}, '%f', 1);
    end
    if ~both || any(diff(numbers) <= 0) || any(numbers >= 2^31)
      continue;  % a stall, a repeat or a wrap: the stand-in hosts' rows
    end
    expected = sscanf(row{end - 1}, '%*[^/]/%f/%f');
    [d, c] = korvanel(1); %#ok<ASGLU>
    % What a busy machine held the captures up by, beyond the pauses asked.
    extra = 0;
    for k = 1:numel(numbers)
      if k > 1
        pause((numbers(k) - numbers(k - 1) - 1) * period);
      end
      [d, c] = korvanel(2); %#ok<ASGLU>
      info = korvanel_frame_info();
      if k > 1
        extra = extra + max(0, round((info.time - before) / period) - (numbers(k) - numbers(k - 1)));
      end
      before = info.time;
    end
    dropped = info.depth.dropped;
    checks(end + 1, :) = {sprintf('table row %s: %d dropped (+-1; %d)', row{1}, expected(1), dropped), ...
                          dropped >= expected(1) - 1 && dropped <= expected(1) + 1 + extra && ...
                          info.depth.new == expected(2)}; %#ok<AGROW>
  end
end

% A recording of the simulated sensor keeps each pair's frame info and
% accelerometer, and playback gives them back.
function checks = round_trip_checks()
  folder = tempname();
  stats = korvanel_record(folder, 1, 'quiet', true);
  rows = numeric_rows(fullfile(folder, 'frame_info.txt'));
  accelerometer = numeric_rows(fullfile(folder, 'accelerometer.txt'));
  checks = {'the recording reports its drops', isequal(size(stats.dropped), [1 2])};
  checks(end + 1, :) = {'a line of frame info and of accelerometer for every pair', ...
                        size(rows, 1) == stats.frames && size(accelerometer, 1) == stats.frames};
  checks(end + 1, :) = {'accelerometer.txt in the layout''s axes: y up', all(accelerometer(:, 3) > 9)};
  korvanel_replay(folder, 'pace', 'fast');
  [d, c] = korvanel(1); %#ok<ASGLU>
  same = true;
  for k = 1:size(rows, 1)
    [d, c] = korvanel(2); %#ok<ASGLU>
    info = korvanel_frame_info();
    a = accelerometer(k, 2:4);
    same = same && info.depth.timestamp == rows(k, 2) && info.depth.frame == rows(k, 3) && ...
           info.colour.timestamp == rows(k, 4) && info.colour.frame == rows(k, 5) && ...
           isequal(info.accelerometer, [-a(1), -a(2), a(3)]) && abs(info.tilt - rows(k, 6)) < 1e-9;
    if k > 1
      same = same && info.depth.dropped == rows(k, 3) - rows(1, 3) - (k - 1);
    end
  end
  checks(end + 1, :) = {'the recording plays back with the frame info it was captured with', same};
  korvanel_replay([]);
  remove_folder(folder);
end

% The real pair under a public sequence's first timestamps, with the
% sequence's own accelerometer rows: each pair takes the nearest.
function checks = public_accelerometer_checks()
  data = fullfile(fileparts(mfilename('fullpath')), '..', 'data');
  colour_stamps = numeric_rows(fullfile(data, 'tum-fr1-rpy', 'colour_stamps.txt'));
  depth_stamps = numeric_rows(fullfile(data, 'tum-fr1-rpy', 'depth_stamps.txt'));
  rows = numeric_rows(fullfile(data, 'tum-fr1-rpy', 'accelerometer.txt'));
  folder = tempname();
  mkdir(fullfile(folder, 'rgb'));
  mkdir(fullfile(folder, 'depth'));
  copyfile(fullfile(data, 'tum-fr1-rpy', 'accelerometer.txt'), folder);
  write_listing(fullfile(folder, 'rgb.txt'), 'rgb', colour_stamps, fullfile(data, 'tum-frame', 'colour.png'));
  write_listing(fullfile(folder, 'depth.txt'), 'depth', depth_stamps, fullfile(data, 'tum-frame', 'depth.png'));
  korvanel_replay(folder, 'pace', 'fast');
  [d, c] = korvanel(1); %#ok<ASGLU>
  nearest = true;
  served = 0;
  while true
    [d, c] = korvanel(2);
    if ~any(d(:)) && ~any(c(:))
      break;
    end
    served = served + 1;
    info = korvanel_frame_info();
    state = korvanel_replay();
    [gap, k] = min(abs(rows(:, 1) - state.timestamp)); %#ok<ASGLU>
    a = rows(k, 2:4);
    nearest = nearest && isequal(info.accelerometer, [-a(1), -a(2), a(3)]) && isnan(info.tilt);
  end
  checks = {'every pair of the sequence played', served == numel(colour_stamps)};
  checks(end + 1, :) = {'each pair''s accelerometer is the nearest row of accelerometer.txt', nearest && served > 0};
  korvanel_replay([]);
  remove_folder(folder);
end

function write_listing(path, sub, stamps, image)
  fid = fopen(path, 'w');
  for k = 1:numel(stamps)
    name = sprintf('%s/%.6f.png', sub, stamps(k));
    copyfile(image, fullfile(fileparts(path), name));
    fprintf(fid, '%.6f %s\n', stamps(k), name);
  end
  fclose(fid);
end

% The numbers of a text file's lines, '#' lines left out ('nan' read as NaN).
function rows = numeric_rows(path)
  text = fileread(path);
  lines = strsplit(text, sprintf('\n'));
  rows = [];
  for k = 1:numel(lines)
    if isempty(lines{k}) || lines{k}(1) == '#'
      continue;
    end
    rows(end + 1, :) = str2double(strsplit(strtrim(lines{k}))); %#ok<AGROW>
  end
end

function ok = raises_frame_info()
  ok = raises('korvanel_frame_info()', 'Korvanel:frameInfo');
end

function ok = raises(statement, identifier)
  ok = false;
  try
    eval(statement);
  catch failure
    ok = strcmp(failure.identifier, identifier);
  end
end
