function failures = test_hostile_scan(table_path)
% TEST_HOSTILE_SCAN  Runs the hostile scan cases through korvanel_fuse:
% each refused value refused at 'start' (Korvanel:fuse, its message giving
% the range), each frame of values that are no readings fused as the frame
% with 0 there; every case timed against a bound (a hang is stopped by the
% run's guard).
  bound = 60;
  rows = read_case_table(table_path);
  v = model_values(korvanel_calibration());
  [room, colour] = korvanel_room_core(0, 0, v);
  failures = 0;
  for i = 1:numel(rows)
    [name, voxel, camera, depth, expect, word] = deal(rows{i}{1:6});
    voxel = str2double(voxel);
    c = korvanel_calibration();
    if ~strcmp(camera, 'nominal')
      parts = strsplit(camera, {'.', '='});
      c.(parts{1}).(parts{2}) = str2double(parts{3});
    end
    d = room;
    if strncmp(depth, 'every7=', 7)
      d(1:7:end) = str2double(depth(8:end));
    end
    started = tic;
    if strcmp(expect, 'refused')
      [identifier, message] = start_failure(voxel, c);
      ok = strcmp(identifier, 'Korvanel:fuse') && ~isempty(strfind(message, word));
      said = sprintf('raised "%s" (%s), expected Korvanel:fuse mentioning "%s"', identifier, message, word);
    else
      got = vertices_of(voxel, d, colour);
      none = d;
      none(1:7:end) = 0;
      expected = vertices_of(voxel, none, colour);
      ok = expected > 10000 && abs(got - expected) <= 0.05 * expected;
      said = sprintf('%d vertices, against %d with those pixels 0', got, expected);
    end
    took = toc(started);
    if ~ok || took > bound
      fprintf('FAIL %s: %s, in %.1f s (at most %d)\n', name, said, took, bound);
      failures = failures + 1;
    end
  end
  fprintf('%d passed, %d failed\n', numel(rows) - failures, failures);
end

function [identifier, message] = start_failure(voxel, c)
  identifier = '';
  message = '';
  try
    f = korvanel_fuse('start', 'voxel', voxel, 'calibration', c);
    korvanel_fuse(f, 'finish');
  catch failure
    identifier = failure.identifier;
    message = failure.message;
  end
end

function n = vertices_of(voxel, depth, colour)
  f = korvanel_fuse('start', 'voxel', voxel);
  f = korvanel_fuse(f, depth, colour);
  model = korvanel_fuse(f, 'finish');
  n = size(model.vertices, 1);
end
