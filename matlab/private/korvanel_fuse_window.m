function varargout = korvanel_fuse_window(action, varargin)
%KORVANEL_FUSE_WINDOW The one call's live view: one window with the model as
%   the camera sees it beside the live colour image, both at half the
%   frames' size (the size the core renders the model at), and under them
%   the scan's counts and the keys the window takes.
%     ui = korvanel_fuse_window('open')   the scan's window again while it
%                 is open, else a new one, cleared
%     stopped = korvanel_fuse_window('stopped', ui)   the window was closed,
%                 or told to stop (q or Escape in it)
%     coloured = korvanel_fuse_window('coloured', ui)   whether the model is
%                 to be shown in its own colours (c in the window turns
%                 that on and off)
%     [ui, stopped] = korvanel_fuse_window('show', ui, picture, colour, why, now, name, lines)
%                 a pair in the window: PICTURE its view as the core gives
%                 it (shaded grey, or in the model's colours: 3 planes) and
%                 COLOUR its colour image ([] where the pair had no colour:
%                 the pane left as it was), WHY the words for why it was
%                 lost ('' where it was fused: the model red while lost),
%                 NAME the counts for the title and LINES (a cell) those
%                 drawn in the window over the line of its keys, both set at most every half second
%                 of the scan's time NOW (Inf: the last); not drawn when
%                 STOPPED
%     korvanel_fuse_window('counts', ui, name, lines)   the final counts,
%                 if the window is still there
  switch action
    case 'open'
      varargout{1} = struct('panes', open_window(), 'why', '', 'titled', -Inf);
    case 'stopped'
      varargout{1} = stopped_window(varargin{1}.panes);
    case 'coloured'
      panes = varargin{1}.panes;
      varargout{1} = ishghandle(panes.figure) && isappdata(panes.figure, 'korvanel_fuse_coloured');
    case 'show'
      [varargout{1:2}] = show_pair(varargin{:});
    case 'counts'
      [ui, name, lines] = varargin{:};
      if ishghandle(ui.panes.figure)
        show_counts(ui.panes, name, lines);
        drawnow;
      end
  end
end

function panes = open_window()
  persistent kept
  g = korvanel_geometry();
  panes.shrink = 2;
  counts = '0 fused, 0 lost, 0 missed, 0.0 frames/s';
  name = ['korvanel_fuse: ' counts];
  if ~isempty(kept) && ishghandle(kept)
    panes.figure = kept;
    clf(kept);
    set(kept, 'Name', name);
    for key = {'korvanel_stop', 'korvanel_fuse_coloured'}
      if isappdata(kept, key{1})
        rmappdata(kept, key{1});
      end
    end
    figure(kept);
  else
    % Two 4:3 panes under their titles and over three lines of counts need
    % about 1200 x 540 pixels, which a 1280 x 800 screen holds.
    panes.figure = figure('Name', name, 'NumberTitle', 'off', 'Units', 'pixels', ...
                          'Position', korvanel_window_position([1200 540]));
    kept = panes.figure;
  end
  set(panes.figure, 'KeyPressFcn', @on_key);
  % The model's shades index the figure's colour map (0, no surface,
  % black): grey while tracking holds, red while the pairs are lost.
  levels = (0:255).' / 255;
  panes.map = [levels levels levels];
  panes.lost_map = [levels, 0.25 * levels, 0.25 * levels];
  set(panes.figure, 'Colormap', panes.map);
  rows = g.rows / panes.shrink;
  columns = g.columns / panes.shrink;
  model_axes = axes('Parent', panes.figure, 'Units', 'pixels');
  panes.model = image(zeros(rows, columns, 'uint8'), 'CDataMapping', 'direct', 'Parent', model_axes);
  axis(model_axes, 'image', 'off');
  colour_axes = axes('Parent', panes.figure, 'Units', 'pixels');
  panes.colour = image(zeros(rows, columns, g.planes, 'uint8'), 'Parent', colour_axes);
  axis(colour_axes, 'image', 'off');
  panes.titles = [title(model_axes, ''), title(colour_axes, 'colour')];
  % The counts, in the window itself (a desktop without a window manager
  % shows no title), on axes of their own across the window's foot.
  counts_axes = axes('Parent', panes.figure, 'Units', 'pixels', 'Visible', 'off', 'XLim', [0 1], 'YLim', [0 1]);
  panes.counts = text(0.5, 0.5, {counts, 'none lost', keys_line(false)}, 'Parent', counts_axes, ...
                      'HorizontalAlignment', 'center', 'VerticalAlignment', 'middle', 'FontSize', 11, ...
                      'Interpreter', 'none');
  panes.axes = [model_axes, colour_axes, counts_axes];
  setappdata(panes.figure, 'korvanel_fuse_axes', panes.axes);
  setappdata(panes.figure, 'korvanel_fuse_counts', panes.counts);
  set(panes.figure, 'SizeChangedFcn', @place_panes);
  place_panes(panes.figure);
  show_lost(panes, '');
end

% The panes laid out in pixels for the window's size as it is now: the
% two panes side by side over the counts, as large
% as their 4:3 shape and titles let them be and centred, so that both lie
% whole inside the window however it is sized.
function place_panes(figure_handle, varargin)
  margin = 8;
  counts_height = 62;  % three lines of counts
  title_height = 24;
  placed = getappdata(figure_handle, 'korvanel_fuse_axes');
  if isempty(placed) || ~all(ishghandle(placed))
    return;
  end
  units = get(figure_handle, 'Units');
  set(figure_handle, 'Units', 'pixels');
  box = get(figure_handle, 'Position');
  set(figure_handle, 'Units', units);
  width = box(3);
  height = box(4);
  pane_width = max(1, min((width - 3 * margin) / 2, (height - counts_height - title_height - 2 * margin) * 4 / 3));
  pane_height = pane_width * 3 / 4;
  left = max(0, (width - 2 * pane_width - margin) / 2);
  bottom = counts_height + max(0, (height - counts_height - title_height - pane_height) / 2);
  set(placed(1), 'Position', [left + 1, bottom + 1, pane_width, pane_height]);
  set(placed(2), 'Position', [left + pane_width + margin + 1, bottom + 1, pane_width, pane_height]);
  set(placed(3), 'Position', [margin + 1, bottom - counts_height + 1, max(1, width - 2 * margin), counts_height - margin]);
end

% A key press in the window: q or Escape asks the scan to stop, c turns
% the model's own colours on or off (from the next pair drawn), the line
% of keys saying what c does next.
function on_key(figure_handle, event)
  if ~strcmpi(event.Key, 'c')
    korvanel_stop_on_key(figure_handle, event);
    return;
  end
  coloured = ~isappdata(figure_handle, 'korvanel_fuse_coloured');
  if coloured
    setappdata(figure_handle, 'korvanel_fuse_coloured', true);
  else
    rmappdata(figure_handle, 'korvanel_fuse_coloured');
  end
  counts = getappdata(figure_handle, 'korvanel_fuse_counts');
  if ~isempty(counts) && ishghandle(counts)
    lines = get(counts, 'String');
    lines{end} = keys_line(coloured);
    set(counts, 'String', lines);
  end
end

% The keys the window takes, as its last line says them.
function line = keys_line(coloured)
  if coloured
    shown = 'c: the model shaded';
  else
    shown = 'c: the model in its own colours';
  end
  line = [shown '      q or Escape: stop'];
end

% The model pane says whether the last pair was lost, and why: the model
% turns red and its title asks the user to move back to where it was last
% seen (the view is from the last pose fused or the one before, near the
% one the next pair is tracked from).
function show_lost(panes, why)
  if ~isempty(why)
    set(panes.figure, 'Colormap', panes.lost_map);
    set(panes.titles(1), 'String', ['LOST (' why '): move back to where the model was last seen'], ...
        'Color', [0.8 0 0]);
  else
    set(panes.figure, 'Colormap', panes.map);
    set(panes.titles(1), 'String', 'the model, as the camera sees it', 'Color', [0 0 0]);
  end
end

function show_counts(panes, name, lines)
  set(panes.figure, 'Name', ['korvanel_fuse: ' name]);
  coloured = isappdata(panes.figure, 'korvanel_fuse_coloured');
  set(panes.counts, 'String', [lines(:).', {keys_line(coloured)}]);
end

function stopped = stopped_window(panes)
  stopped = ~ishghandle(panes.figure) || isappdata(panes.figure, 'korvanel_stop');
end

% A new title each pair costs the window system more than it tells anyone.
function [ui, stopped] = show_pair(ui, picture, colour, why, now, name, lines)
  counts_every = 0.5;
  stopped = stopped_window(ui.panes);
  if stopped
    return;
  end
  if size(picture, 3) > 1 && ~isempty(why)
    % The model's colours take no colour map: red while lost, as the grey
    % turns.
    picture(:, :, 2:3) = picture(:, :, 2:3) / 4;
  end
  set(ui.panes.model, 'CData', picture);
  if ~isempty(colour)
    set(ui.panes.colour, 'CData', colour);
  end
  if ~strcmp(why, ui.why)
    show_lost(ui.panes, why);
    ui.why = why;
  end
  if now >= ui.titled + counts_every
    ui.titled = now;
    show_counts(ui.panes, name, lines);
  end
  drawnow;
end
