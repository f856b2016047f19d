function failures = test_synthetic_scenes()
% TEST_SYNTHETIC_SCENES  korvanel_synthetic_room's recordings: the help's
% example as written; the wall's slide with its truth, played back bit for
% bit and, without its calibration, from depth/ with one camera; a path
% that returns to its start, its truth and its stamps; the hand-held path,
% its truth the core's poses, turning as fast as a hand, played back bit for
% bit; each recording's rows' reading time, as the fusion takes it.  (Bad calls are in the helper error cases; what the frames hold, in
% the unit tests.)
  checks = {};
  checks(end + 1, :) = {'the help''s example runs as written', help_example_runs('korvanel_synthetic_room')};

  wall = tempname();
  korvanel_synthetic_room(wall, 2, 'scene', 'wall');
  truth = load(fullfile(wall, 'groundtruth.txt'));
  slide = [0.005 * (0:59).', zeros(60, 5), ones(60, 1)];
  checks(end + 1, :) = {'the wall: 60 poses, 5 mm a pair to the right, not turning', ...
                        isequal(size(truth), [60 8]) && max(max(abs(truth(:, 2:8) - slide))) < 1e-9};
  c = korvanel_calibration();
  v = [c.depth.fx c.depth.fy c.depth.cx c.depth.cy c.colour.fx c.colour.fy c.colour.cx c.colour.cy ...
       reshape(c.rotation, 1, []) reshape(c.translation, 1, [])];
  [d0, c0] = korvanel_room_core(59 / 30, 59, v, 2);
  korvanel_replay(wall, 'pace', 'fast', 'start', 60);
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2);
  checks(end + 1, :) = {'the wall played back: its last pair as the core renders it, bit for bit', ...
                        isequal(d, d0) && isequal(c, c0)};
  without_calibration(wall);
  korvanel_replay(wall, 'pace', 'fast');
  one = korvanel_calibration();
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2); %#ok<ASGLU>
  korvanel_replay([]);
  % The colour camera sees wider than the depth camera: its image's border
  % has no depth aligned to it.
  checks(end + 1, :) = {sprintf('the wall without calibration.json: one camera, depth from depth/ (median %g mm)', ...
                                median(d(d > 0))), ...
                        isequal(one.depth, one.colour) && isequal(one.rotation, eye(3)) && ...
                        isequal(one.translation(:), [0; 0; 0]) && nnz(d) > 0.8 * numel(d) && median(d(d > 0)) == 1500};

  room = tempname();
  korvanel_synthetic_room(room, [0:89, 40:69] / 30);
  truth = load(fullfile(room, 'groundtruth.txt'));
  whole = tempname();
  korvanel_synthetic_room(whole, 3);
  along = load(fullfile(whole, 'groundtruth.txt'));
  checks(end + 1, :) = {'a return to mid-path: pairs 91-120 at the poses of 41-70, stamps 1/30 s apart throughout', ...
                        size(truth, 1) == 120 && isequal(truth(1:90, :), along) && ...
                        isequal(truth(91:120, 2:8), along(41:70, 2:8)) && all(abs(diff(truth(:, 1)) - 1 / 30) < 2e-6)};
  korvanel_replay(room, 'pace', 'fast', 'start', 91);
  [d, c] = korvanel(1); %#ok<ASGLU>
  [back, c] = korvanel(2); %#ok<ASGLU>
  korvanel_replay([]);
  first = korvanel_room_core(40 / 30, 40, v);
  checks(end + 1, :) = {'the return''s noise is its own, not a copy of the pair it returns to', ...
                        ~isequal(back, first) && median(abs(back(back > 0 & first > 0) - first(back > 0 & first > 0))) <= 10};

  held = tempname();
  korvanel_synthetic_room(held, 2, 'path', 'handheld');
  truth = load(fullfile(held, 'groundtruth.txt'));
  poses = zeros(60, 7);
  for k = [1 31 60]
    [d0, c0, poses(k, :)] = korvanel_room_core((k - 1) / 30, k - 1, v, 1, 2);
  end
  [unused, steady] = korvanel_room_core(59 / 30, 59, v, 1, 1); %#ok<ASGLU>
  % The turn between each pair and the next: twice the angle whose cosine
  % is the quaternions' dot product.
  turns = 2 * acosd(min(1, abs(sum(truth(1:end - 1, 5:8) .* truth(2:end, 5:8), 2))));
  checks(end + 1, :) = {sprintf('the hand-held path: 60 poses from the identity, the core''s, %.1f to %.1f degrees a pair after its first half second', ...
                                min(turns(16:end)), max(turns)), ...
                        isequal(size(truth), [60 8]) && isequal(truth(1, 2:8), [0 0 0 0 0 0 1]) && ...
                        max(max(abs(truth([1 31 60], 2:8) - poses([1 31 60], :)))) < 1e-8 && ...
                        median(turns(16:end)) > 2 && max(turns) < 5.5 && ...
                        ~isempty(strfind(fileread(fullfile(held, 'groundtruth.txt')), 'mid-exposure'))};
  korvanel_replay(held, 'pace', 'fast', 'start', 60);
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2);
  korvanel_replay([]);
  checks(end + 1, :) = {'the hand-held path played back: its last pair as the core renders it, bit for bit, blurred', ...
                        isequal(d, d0) && isequal(c, c0) && ~isequal(c, steady)};
  checks = [checks; rows_read_checks(whole, held)];
  remove_folder(wall);
  remove_folder(room);
  remove_folder(whole);
  remove_folder(held);
  failures = report_checks(checks);
end

% How long each recording's rows took to read, as playback says and the
% fusion takes it by default: the steady path all at once, the hand-held
% path row by row over 30 ms, and the simulated sensor live all at once.
% The steady path's first ten pairs scanned at the default are scanned as
% read at once, bit for bit, and not as if read row by row.
function checks = rows_read_checks(steady, held)
  korvanel_replay(held, 'pace', 'fast');
  held_rows = korvanel_replay();
  korvanel_replay(steady, 'pace', 'fast');
  steady_rows = korvanel_replay();
  taken = korvanel_fuse(10, 'quiet', true);
  at_once = korvanel_fuse(10, 'quiet', true, 'rowsRead', 0);
  by_row = korvanel_fuse(10, 'quiet', true, 'rowsRead', 0.030);
  korvanel_replay([]);
  recorded = tempname();
  korvanel_record(recorded, 0.1, 'quiet', true);
  korvanel_replay(recorded, 'pace', 'fast');
  live_rows = korvanel_replay();
  korvanel_replay([]);
  remove_folder(recorded);
  checks = {sprintf('rows read in %g s on the steady path, %g s on the hand-held one, %g s by the simulated sensor', ...
                    steady_rows.rowsRead, held_rows.rowsRead, live_rows.rowsRead), ...
            steady_rows.rowsRead == 0 && held_rows.rowsRead == 0.030 && live_rows.rowsRead == 0; ...
            'the steady path scanned at the default as read at once, bit for bit, not as if row by row', ...
            isequal(taken.trajectory, at_once.trajectory) && ~isequal(taken.trajectory, by_row.trajectory)};
end
