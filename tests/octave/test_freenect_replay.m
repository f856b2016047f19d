function failures = test_freenect_replay()
% TEST_FREENECT_REPLAY  The libfreenect runtime under fakenect: a recording
% of known raw readings and colours comes out exactly, in storage order, and
% the end of the recording (as an unplugged sensor) gives zeros, not a hang;
% korvanel_frame_info gives the recording's clock across its wrap, the
% frame it skips, its accelerometer and tilt.
  frames = 3;
  folder = tempname();
  write_fakenect_recording(folder, frames);
  setenv('FAKENECT_PATH', folder);
  cleanup = onCleanup(@() confirm_recursive_rmdir(false) + rmdir(folder, 's'));

  checks = {};
  [d, c] = korvanel(1);
  checks(end + 1, :) = {'initialise returns zeros', isempty(check_frame_pair(d, c, true))};
  for f = 0:frames - 1
    [d, c] = korvanel(2);
    raw = fakenect_depth_frame(f);
    checks(end + 1, :) = {sprintf('frame %d: depth is the millimetres of each raw reading in sensor order', f), ...
                          isequal(d(:), expected_millimetres(raw))};
    checks(end + 1, :) = {sprintf('frame %d: colour holds red, green, blue in sensor order', f), ...
                          isequal(c(:), fakenect_rgb_frame(f))};
    % Anchors of the conversion, at the pixels that hold these raw readings.
    anchors = [0 300; 500 557; 1005 4090; 1006 0; 1083 0; 2047 0];
    at = 1 + mod(anchors(:, 1) - 7 * f, 2048);
    checks(end + 1, :) = {sprintf('frame %d: raw 0, 500, 1005, 1006, 1083, 2047 give 300, 557, 4090, 0, 0, 0 mm', f), ...
                          isequal(d(at), anchors(:, 2))};
    info = korvanel_frame_info();
    periods = f + (f >= 2);
    counted = periods * 2000000;
    counts = [0 819 -100 - f] * 9.80665 / 819;
    checks(end + 1, :) = {sprintf('frame %d: numbered and timed by the sensor''s clock across its wrap', f), ...
                          info.depth.frame == periods && info.colour.frame == periods && ...
                          info.depth.timestamp == floor(counted / 60000) / 1000 && ...
                          info.depth.dropped == (f >= 2) && info.colour.dropped == (f >= 2)};
    % The reading comes before the frame: the one recorded just before it
    % (the accelerometer's axes turned into the depth camera's).
    checks(end + 1, :) = {sprintf('frame %d: the recorded accelerometer and tilt', f), ...
                          max(abs(info.accelerometer - [-counts(1), -counts(2), counts(3)])) < 1e-12 && info.tilt == 5};
  end
  started = tic;
  [d, c] = korvanel(2);
  checks(end + 1, :) = {'after the recording ends captures give zeros', isempty(check_frame_pair(d, c, true))};
  checks(end + 1, :) = {'and return within the hang guard', toc(started) < 5};
  % The loss is known now: no capture waits out its two 66 ms frame times.
  seconds = zeros(1, 5);
  for i = 1:5
    started = tic;
    [d, c] = korvanel(2);
    seconds(i) = toc(started);
  end
  checks(end + 1, :) = {sprintf('once the sensor is gone, captures answer at once (longest %.1f ms)', 1000 * max(seconds)), ...
                        max(seconds) < 0.06 && isempty(check_frame_pair(d, c, true))};
  [d, c] = korvanel(1);
  [d, c] = korvanel(2);
  checks(end + 1, :) = {'a repeated initialisation works', isempty(check_frame_pair(d, c, true)) || ...
                        isempty(check_frame_pair(d, c, false))};

  % The sensor back: fakenect plays a recording once per load of its
  % library, so a new one needs the module (and with it the runtime and
  % fakenect) unloaded, and korvanel_frame_info's core, which shares the
  % runtime; then korvanel(1) gives frames again.
  second = tempname();
  write_fakenect_recording(second, frames);
  setenv('FAKENECT_PATH', second);
  munlock('korvanel');
  clear korvanel korvanel_frameinfo_core;
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2);
  checks(end + 1, :) = {'back: after a reload korvanel(1) gives frames from a new recording', ...
                        isequal(c(:), fakenect_rgb_frame(0))};
  confirm_recursive_rmdir(false);
  rmdir(second, 's');

  failures = report_checks(checks);
end

function mm = expected_millimetres(raw)
  mm = round(1000 ./ (3.3309495161 - 0.0030711016 * raw));
  mm(raw == 2047 | mm < 1 | mm > 4095) = 0;
end
