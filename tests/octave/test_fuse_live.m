function failures = test_fuse_live()
% TEST_FUSE_LIVE  korvanel_fuse's live view in a real window (qt on a
% virtual X server): on by default where there is a display, every pair
% drawn, the title and the text in the window the model's counts (lost by
% why); both panes whole inside the window at any size; the X screen
% showing the shaded model beside the colour image, the model red while
% the pairs are lost, and in its own colours after c; no window with
% 'view', false; live scans on the simulated sensor
% ended by q, Escape and the window's close request (sent as a person's
% window manager would), each returning its model.
  here = fileparts(mfilename('fullpath'));
  checks = {};
  volume = {'voxel', 0.02, 'size', [4.4 4.2 5.5], 'origin', [-2.2 -2.5 -1.5]};
  folder = tempname();
  pairs = 30;
  korvanel_synthetic_room(folder, pairs / 30);

  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(pairs, volume{:});
  window = fuse_window();
  checks(end + 1, :) = {sprintf('with a display the view is on: %d of %d pairs drawn, one window', model.views, pairs), ...
                        model.views == pairs && numel(window) == 1 && strcmp(get(window, 'NumberTitle'), 'off')};
  checks = [checks; title_checks(window, model, 'a replay', 'none lost')];
  checks = [checks; screen_checks('fused', false)];
  checks = [checks; layout_checks(window)];
  [unused, colour_image] = korvanel_images([], last_colour(folder, pairs)); %#ok<ASGLU>
  images = findobj(window, 'type', 'image');
  shown = get(images(arrayfun(@(h) size(get(h, 'CData'), 3) == 3, images)), 'CData');
  checks(end + 1, :) = {'the colour pane shows the last pair''s colour image, every second pixel of every second row', ...
                        isequal(shown, colour_image(1:2:end, 1:2:end, :))};

  % The last pairs without depth are lost, and the window says so.
  blank_depth(folder, 4);
  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(pairs, volume{:});
  images = findobj(window, 'type', 'image');
  model_pane = get(images(arrayfun(@(h) size(get(h, 'CData'), 3) == 1, images)), 'Parent');
  pane_title = get(get(model_pane, 'Title'), 'String');
  checks(end + 1, :) = {sprintf('the last pairs without depth lost (%s, %s), the model pane says "%s"', ...
                                mat2str(model.lost), strjoin(model.why, ', '), pane_title), ...
                        isequal(model.lost, pairs - 3:pairs) && isequal(model.why, repmat({'too few readings'}, 1, 4)) && ...
                        strncmp(pane_title, 'LOST (too few readings)', 23)};
  checks = [checks; title_checks(window, model, 'lost pairs', 'lost: 4 too few readings')];
  checks = [checks; screen_checks('lost', true)];
  close(window);

  % c in the window while a replay plays at its recorded pace: the model
  % pane in the model's own colours from then on, and the keys' line says
  % what c does next.
  remove_folder(folder);
  korvanel_synthetic_room(folder, 3);
  korvanel_replay(folder, 'pace', 'recorded');
  system(sprintf('%s %s "korvanel_fuse" 1 key c &', getenv('KORVANEL_TEST_PYTHON'), fullfile(here, 'window_action.py')));
  model = korvanel_fuse(1000, volume{:});
  window = fuse_window();
  model_picture = get(model_image(window), 'CData');
  lines = get(findobj(window, 'type', 'text', '-regexp', 'String', '.'), 'String');
  keys = lines{end};
  checks(end + 1, :) = {sprintf('after c the model pane is in colour (%s), the keys'' line "%s"', ...
                                mat2str(size(model_picture)), keys), ...
                        size(model_picture, 3) == 3 && ~isempty(strfind(keys, 'c: the model shaded'))};
  checks = [checks; screen_checks('coloured', false, true)];
  close(window);

  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(5, volume{:}, 'view', false, 'quiet', true);
  checks(end + 1, :) = {'''view'', false: no window, no view drawn', model.views == 0 && isempty(fuse_window())};
  korvanel_replay([]);
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');

  % A person ends a live scan: q or Escape in the window, or closing it.
  % The frame count is there only to end a scan that ignored them.
  most = 600;
  for action = {'key q', 'key Escape', 'close'}
    system(sprintf('%s %s "korvanel_fuse" 2 %s &', getenv('KORVANEL_TEST_PYTHON'), ...
                   fullfile(here, 'window_action.py'), action{1}));
    model = korvanel_fuse(most, volume{:});
    fed = size(model.trajectory, 1) + numel(model.lost);
    closed = strcmp(action{1}, 'close');
    left = fuse_window();
    checks(end + 1, :) = {sprintf('"%s" ends a live scan with its model (%d pairs fed, %d drawn, %d faces), the window %s', ...
                                  action{1}, fed, model.views, size(model.faces, 1), ifelse_text(closed, 'gone', 'open')), ...
                          fed < most && model.views >= 1 && model.views <= fed && ~isempty(model.faces) && ...
                          numel(left) == ~closed};
    if ~closed
      checks = [checks; title_checks(left, model, sprintf('"%s"', action{1}), '')]; %#ok<AGROW>
    end
  end
  checks(end + 1, :) = {'scans ended so keep nothing for ''last''', isempty(korvanel_fuse('last'))};
  failures = report_checks(checks);
end

function window = fuse_window()
  window = findobj(0, 'type', 'figure', '-regexp', 'Name', '^korvanel_fuse');
end

% The window's title is the model's count of pairs fused, lost and missed;
% the text in the window the same, then LOST (the pairs lost by why;
% unchecked where empty) and the keys the window takes.
function checks = title_checks(window, model, what, lost)
  name = get(window, 'Name');
  counts = sscanf(name, 'korvanel_fuse: %d fused, %d lost, %d missed, %f frames/s');
  checks = {sprintf('%s: the title "%s" is the model''s count', what, name), ...
            ~isempty(regexp(name, '^korvanel_fuse: \d+ fused, \d+ lost, \d+ missed, [0-9.]+ frames/s$', 'once')) && ...
            numel(counts) == 4 && isequal(counts(1:3).', [size(model.trajectory, 1) numel(model.lost) model.missed])};
  texts = findobj(window, 'type', 'text', '-regexp', 'String', 'fused');
  lines = {};
  if numel(texts) == 1
    lines = get(texts, 'String');
  end
  checks(end + 1, :) = {sprintf('%s: the window''s own text says "%s"', what, strjoin(lines, ' / ')), ...
                        numel(lines) == 3 && strcmp(lines{1}, name(numel('korvanel_fuse: ') + 1:end)) && ...
                        (isempty(lost) || strcmp(lines{2}, lost)) && ~isempty(strfind(lines{3}, 'q or Escape: stop'))};
end

% Both panes and the counts lie whole inside the window, whatever its
% size: wide and low, narrow and tall, small, and as it opened.
function checks = layout_checks(window)
  checks = cell(0, 2);
  opened = get(window, 'Position');
  images = findobj(window, 'type', 'image');
  placed = [cell2mat(get(images, 'Parent')); get(findobj(window, 'type', 'text', '-regexp', 'String', 'fused'), 'Parent')];
  for wanted = [1300 260; 420 640; 330 250; opened(3:4)].'
    set(window, 'Position', [opened(1:2), wanted.']);
    drawnow;
    box = get(window, 'Position');
    boxes = cell2mat(get(placed, 'Position'));
    inside = all(boxes(:, 1) >= 1 & boxes(:, 2) >= 1 & boxes(:, 1) + boxes(:, 3) <= box(3) + 1 & ...
                 boxes(:, 2) + boxes(:, 4) <= box(4) + 1 & boxes(:, 3) > 0 & boxes(:, 4) > 0);
    apart = boxes(1, 1) + boxes(1, 3) <= boxes(2, 1) || boxes(2, 1) + boxes(2, 3) <= boxes(1, 1);
    checks(end + 1, :) = {sprintf('a window of %d x %d: both panes and the counts inside it, side by side', box(3), box(4)), ...
                          inside && apart}; %#ok<AGROW>
  end
end

% The X screen: the model pane (the window's left half, which the screen's
% centre splits) shaded, in many levels of grey or, while lost, of red, or
% where COLOURED in colour; the colour pane (right half) the synthetic
% room's colours.
function checks = screen_checks(what, lost, coloured)
  if nargin < 3
    coloured = false;
  end
  shot = [tempname() '.png'];
  status = system(sprintf('import -window root %s', shot));
  checks = {sprintf('%s: a screenshot of the X screen', what), status == 0};
  if status ~= 0
    return;
  end
  screen = double(imread(shot));
  delete(shot);
  middle = round(size(screen, 2) / 2);
  [r, g, b] = deal(screen(:, 1:middle, 1), screen(:, 1:middle, 2), screen(:, 1:middle, 3));
  % Not the black around the window, nor the window's own pale grey.
  grey = abs(r - g) <= 2 & abs(g - b) <= 2 & r > 20 & r < 230;
  red = r > 30 & g < 0.4 * r & b < 0.4 * r;
  left_saturated = max(screen(:, 1:middle, :), [], 3) - min(screen(:, 1:middle, :), [], 3) > 40;
  if coloured
    shaded = left_saturated;
    levels = numel(unique(r(left_saturated)));
  elseif lost
    shaded = red;
    levels = numel(unique(r(red)));
  else
    shaded = grey;
    levels = numel(unique(r(grey)));
  end
  if coloured
    shade = 'colour';
  else
    shade = ifelse_text(lost, 'red', 'grey');
  end
  checks(end + 1, :) = {sprintf('%s: the model pane shaded in %s (%d pixels, %d levels; %d grey, %d red)', what, ...
                                shade, nnz(shaded), levels, nnz(grey), nnz(red)), ...
                        nnz(shaded) > 40000 && levels > 30 && (coloured || nnz(grey & ~shaded) < nnz(shaded) / 4)};
  right = screen(:, middle + 1:end, :);
  saturated = max(right, [], 3) - min(right, [], 3) > 40;
  checks(end + 1, :) = {sprintf('%s: the colour pane in colour (%d pixels)', what, nnz(saturated)), nnz(saturated) > 40000};
end

% The model pane's image: the one whose pane is not titled 'colour'.
function image_handle = model_image(window)
  images = findobj(window, 'type', 'image');
  titles = arrayfun(@(h) get(get(get(h, 'Parent'), 'Title'), 'String'), images, 'UniformOutput', false);
  image_handle = images(~strcmp(titles, 'colour'));
end

% The colour of the recording's last pair, played back again.
function colour = last_colour(folder, pairs)
  korvanel_replay(folder, 'pace', 'fast');
  [depth, colour] = korvanel(1); %#ok<ASGLU>
  for k = 1:pairs
    [depth, colour] = korvanel(2); %#ok<ASGLU>
  end
end

% The last N pairs' depth images all zeros: no readings.
function blank_depth(folder, n)
  files = dir(fullfile(folder, 'sensor-depth', '*.png'));
  names = sort({files.name});
  for k = numel(names) - n + 1:numel(names)
    imwrite(zeros(480, 640, 'uint16'), fullfile(folder, 'sensor-depth', names{k}));
  end
end
