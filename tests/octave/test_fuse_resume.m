function failures = test_fuse_resume()
% TEST_FUSE_RESUME  A scan saved and carried on: the synthetic room's 12 s
% path scanned as its first 6 s, saved, everything cleared (clear all),
% and carried on for its last 6 s gives a trajectory within 5 mm of the
% truth with no pair lost after the resume, and a mesh within 1 mm
% (median) of the one the same 12 s scanned in one go gives; the pairs'
% numbers and the trajectory go on from the save.  Resuming takes only
% the options the file does not hold; a file of the incremental form's
% 'save' resumes its records as they were.
  folder = tempname();
  korvanel_synthetic_room(folder, 12);
  file = fullfile(folder, 'half.fusion');
  volume = {'voxel', 0.02};
  korvanel_replay(folder, 'pace', 'fast');
  first = korvanel_fuse(180, volume{:}, 'view', false, 'quiet', true, 'save', file);
  korvanel_replay([]);
  if size(first.trajectory, 1) ~= 180 || ~isempty(first.lost)
    fprintf('the first 6 s: %d fused, %d lost\n', size(first.trajectory, 1), numel(first.lost));
  end
  % Nothing kept but the file and its folder's name.
  setenv('KORVANEL_TEST_RESUME', folder);
  clear all;
  folder = getenv('KORVANEL_TEST_RESUME');
  file = fullfile(folder, 'half.fusion');
  korvanel_replay(folder, 'pace', 'fast', 'start', 181);
  resumed = korvanel_fuse(180, 'resume', file, 'view', false, 'quiet', true);
  korvanel_replay(folder, 'pace', 'fast');
  whole = korvanel_fuse(360, 'voxel', 0.02, 'view', false, 'quiet', true);
  korvanel_replay([]);
  e = korvanel_trajectory_error(resumed, fullfile(folder, 'groundtruth.txt'));
  checks = {};
  fprintf('resumed for the last 6 s: %d rows, %d lost, ATE RMSE %.2f mm\n', size(resumed.trajectory, 1), ...
          numel(resumed.lost), 1000 * e.ate.rmse);
  checks(end + 1, :) = {sprintf('carried on: %d rows (360), %d lost, ATE RMSE %.2f mm (at most 5)', ...
                                size(resumed.trajectory, 1), numel(resumed.lost), 1000 * e.ate.rmse), ...
                        size(resumed.trajectory, 1) == 360 && isempty(resumed.lost) && e.ate.rmse <= 0.005};
  truth = load(fullfile(folder, 'groundtruth.txt'));
  checks(end + 1, :) = {'its rows stamped with the recording''s times, the first 6 s''s as saved', ...
                        isequal(resumed.trajectory(:, 1), truth(:, 1))};
  apart = [median_nearest(resumed.vertices, whole.vertices), median_nearest(whole.vertices, resumed.vertices)];
  fprintf('the mesh against the one scanned in one go: median %.3f and %.3f mm\n', 1000 * apart);
  checks(end + 1, :) = {sprintf('the mesh: median %.3f and %.3f mm from the one scanned in one go (at most 1)', ...
                                1000 * apart), all(apart <= 0.001)};

  % The incremental form: saved part way, resumed, its records as saved.
  g = korvanel_geometry_of_room();
  f = korvanel_fuse('start', 'voxel', 0.05);
  f = korvanel_fuse(f, g.depth, g.colour);
  f = korvanel_fuse(f, zeros(size(g.depth)), zeros(size(g.colour)));
  small = fullfile(folder, 'small.fusion');
  f = korvanel_fuse(f, 'save', small);
  once = korvanel_fuse(f, 'finish');
  r = korvanel_fuse('start', 'resume', small);
  checks(end + 1, :) = {'resumed from the incremental form: its pairs fed, rows and pairs lost as saved', ...
                        r.served == 2 && isequal(r.trajectory, once.trajectory) && isequal(r.lost, 2)};
  r = korvanel_fuse(r, g.depth, g.colour);
  again = korvanel_fuse(r, 'finish');
  % Against the same three pairs fused without a stop.
  u = korvanel_fuse('start', 'voxel', 0.05);
  u = korvanel_fuse(u, g.depth, g.colour);
  u = korvanel_fuse(u, zeros(size(g.depth)), zeros(size(g.colour)));
  u = korvanel_fuse(u, g.depth, g.colour);
  unstopped = korvanel_fuse(u, 'finish');
  apart = max(abs(again.trajectory(end, 2:4) - unstopped.trajectory(end, 2:4)));
  checks(end + 1, :) = {sprintf(['and carried on: the next pair is pair 3, found again after the loss %.3f mm ' ...
                                 'from where the scan that never stopped found it'], 1000 * apart), ...
                        size(again.trajectory, 1) == 2 && isequal(again.relocalised, 3) && apart < 0.0005};
  checks(end + 1, :) = {'resuming takes no voxel: it is the saved fusion''s', ...
                        strcmp(failure_of(@() korvanel_fuse('start', 'resume', small, 'voxel', 0.01)), 'Korvanel:fuse')};
  checks(end + 1, :) = {'save and resume name a file', ...
                        strcmp(failure_of(@() korvanel_fuse(r, 'save', 3)), 'Korvanel:fuseFile') && ...
                        strcmp(failure_of(@() korvanel_fuse('start', 'resume', '')), 'Korvanel:fuseFile')};
  remove_folder(folder);
  failures = report_checks(checks);
end

% The room's first pair, as the core renders it.
function g = korvanel_geometry_of_room()
  [g.depth, g.colour] = korvanel_room_core(0, 0, model_values(korvanel_calibration()));
end

function identifier = failure_of(call)
  identifier = '';
  try
    call();
  catch failure
    identifier = failure.identifier;
  end
end

% The median distance from a sample of FROM's vertices to the nearest of TO's.
function d = median_nearest(from, to)
  picked = from(1:max(1, floor(size(from, 1) / 2000)):end, :);
  distance = zeros(size(picked, 1), 1);
  for k = 1:size(picked, 1)
    distance(k) = sqrt(min(sum((to - repmat(picked(k, :), size(to, 1), 1)) .^ 2, 2)));
  end
  d = median(distance);
end
