function failures = test_preview()
% TEST_PREVIEW  korvanel_preview on the simulated sensor in a real window: a
% timed preview stops by itself, returns a frame pair and sensible stats and
% leaves on the screen the ball's red in the colour pane and depth colours
% ordered by distance; q and closing the window each end an untimed preview.
  here = fileparts(mfilename('fullpath'));
  checks = {};

  [depth, colour, stats] = korvanel_preview(3);
  checks(end + 1, :) = {'timed preview returns a captured frame pair', ...
                        isempty(check_frame_pair(depth, colour, false))};
  checks(end + 1, :) = {sprintf('stats sensible (frames %d, missed %d, fps %.1f)', ...
                                stats.frames, stats.missed, stats.fps), ...
                        stats.frames >= 10 && stats.missed <= stats.frames && ...
                        stats.fps > 3 && stats.fps < 40 && abs(stats.frames / stats.fps - 3) < 1};
  figure_handle = findobj(0, 'type', 'figure', '-regexp', 'Name', '^korvanel preview');
  checks(end + 1, :) = {'the figure stays open after a timed preview', numel(figure_handle) == 1};
  name = get(figure_handle, 'Name');
  checks(end + 1, :) = {sprintf('window title gives rate and misses: "%s"', name), ...
                        ~isempty(regexp(name, '^korvanel preview \(stopped\): [0-9.]+ frame pairs/s, \d+ missed$', 'once'))};
  panes = findobj(figure_handle, 'type', 'axes', '-not', 'tag', 'colorbar');
  titles = arrayfun(@(a) get(get(a, 'Title'), 'String'), panes, 'UniformOutput', false);
  checks(end + 1, :) = {'panes titled depth (mm) and colour', ...
                        all(ismember({'depth (mm)', 'colour'}, titles))};
  checks = [checks; screen_checks(tempname())];
  [unused1, unused2, again] = korvanel_preview(0.5); %#ok<ASGLU>
  checks(end + 1, :) = {'the next preview shows in the same window', ...
                        isequal(findobj(0, 'type', 'figure', '-regexp', 'Name', '^korvanel preview'), figure_handle)};
  printed = evalc('korvanel_preview(0.5)');
  checks(end + 1, :) = {sprintf('without a semicolon and no output asked for, it prints nothing (%d characters)', ...
                                numel(printed)), isempty(printed)};
  close(figure_handle);
  checks = [checks; dropping_checks(here)];

  % A person presses q in the window, or closes it.
  for action = {'key q', 'close'}
    system(sprintf('%s %s "korvanel preview" 2 %s &', getenv('KORVANEL_TEST_PYTHON'), ...
                   fullfile(here, 'window_action.py'), action{1}));
    started = tic;
    [depth, colour, stats] = korvanel_preview(); %#ok<ASGLU>
    checks(end + 1, :) = {sprintf('"%s" ends an untimed preview (%.1f s, %d frames)', action{1}, toc(started), stats.frames), ...
                          stats.frames > 0 && isempty(check_frame_pair(depth, colour, false))};
    left = findobj(0, 'type', 'figure', '-regexp', 'Name', '^korvanel preview');
    checks(end + 1, :) = {sprintf('after "%s" the window is %s', action{1}, ifelse_text(strcmp(action{1}, 'close'), 'gone', 'open')), ...
                          numel(left) == ~strcmp(action{1}, 'close')};
    close(left);
  end
  failures = report_checks(checks);
end

% What the X screen shows: the colour pane (right half of the window) holds
% the ball's red and the wall's pale beige; the depth pane (left half) runs
% from far (top: the wall, the red end of the map) to near (bottom: the
% floor, toward blue).
% Over a sensor that drops frames on a schedule (tests/octave/dropping):
% the misses the preview counts are the captures that lost a frame, and
% only pairs with a frame count as shown.
function checks = dropping_checks(here)
  [folder, before] = use_dropping_sensor(here);
  [unused1, unused2, stats] = korvanel_preview(2); %#ok<ASGLU>
  [dropped, captures] = korvanel('dropped');
  checks = {sprintf('over a dropping sensor: %d missed counted, %d captures lost a frame (of %d)', ...
                    stats.missed, dropped, captures), stats.missed == dropped && dropped > 5};
  checks(end + 1, :) = {sprintf('over a dropping sensor: pairs with a frame shown (%d), not the empty ones', stats.frames), ...
                        stats.frames == captures - floor(captures / 6)};
  cd(before);
  rmpath(folder);
  clear('korvanel');
  close(findobj(0, 'type', 'figure', '-regexp', 'Name', '^korvanel preview'));
end

function checks = screen_checks(folder)
  mkdir(folder);
  shot = fullfile(folder, 'screen.png');
  status = system(sprintf('import -window root %s', shot));
  checks = {'screenshot of the X screen', status == 0};
  if status ~= 0
    return;
  end
  screen = double(imread(shot));
  width = size(screen, 2);
  [r, g, b] = deal(screen(:, :, 1), screen(:, :, 2), screen(:, :, 3));
  right = false(size(r));
  right(:, round(width / 2):end) = true;
  ball = r > 150 & g < 90 & b < 90;
  wall = abs(r - 225) < 12 & abs(g - 215) < 12 & abs(b - 190) < 12;
  checks(end + 1, :) = {'ball red in the colour pane', nnz(ball & right) > 2000};
  checks(end + 1, :) = {'wall beige in the colour pane', nnz(wall & right) > 20000};

  % Map each depth-pane pixel back to its place on the colour map.
  map = 255 * jet(255);
  left_pixels = reshape(screen(:, 1:round(width / 2), :), [], 3);
  [distance, index] = min(pairwise_squared(left_pixels, map), [], 2);
  on_map = reshape(distance < 300, size(r, 1), []);
  index = reshape(index, size(r, 1), []);
  rows_on_map = find(sum(on_map, 2) > 100);
  top = rows_on_map(1:10);
  bottom = rows_on_map(end - 9:end);
  mean_at = @(rows) mean_on_map(index(rows, :), on_map(rows, :));
  checks(end + 1, :) = {sprintf('depth pane: far wall at the top (map index %.0f) above the near floor (%.0f)', ...
                                mean_at(top), mean_at(bottom)), ...
                        numel(rows_on_map) > 200 && mean_at(top) > mean_at(bottom) + 40};
  copyfile(shot, fullfile(tempdir, 'korvanel-preview-screen.png'));
end

function m = mean_on_map(index, on_map)
  m = mean(index(on_map));
end

function d = pairwise_squared(a, b)
  d = sum(a .^ 2, 2) + sum(b .^ 2, 2).' - 2 * a * b.';
end
