function varargout = korvanel_fuse_window(action, varargin)
%KORVANEL_FUSE_WINDOW The one call's live view: one window with the model as
%   the camera sees it beside the live colour image, both at half the
%   frames' size (the size the core renders the model at).
%     ui = korvanel_fuse_window('open')   the scan's window again while it
%                 is open, else a new one, cleared
%     stopped = korvanel_fuse_window('stopped', ui)   the window was closed,
%                 or told to stop (q or Escape in it)
%     [ui, stopped] = korvanel_fuse_window('show', ui, picture, colour, lost, now, text)
%                 a pair in the window: PICTURE its view and COLOUR its
%                 colour image as the core gives them ([] where the pair had
%                 no colour: the pane left as it was), LOST whether it was
%                 lost (the model red), TEXT the counts for the title, set
%                 at most every half second of the scan's time NOW (Inf: the
%                 last); not drawn when STOPPED
%     korvanel_fuse_window('title', ui, text)   the final counts in the
%                 title, if the window is still there
  switch action
    case 'open'
      varargout{1} = struct('panes', open_window(), 'showing_lost', false, 'titled', -Inf);
    case 'stopped'
      varargout{1} = stopped_window(varargin{1}.panes);
    case 'show'
      [varargout{1:2}] = show_pair(varargin{:});
    case 'title'
      panes = varargin{1}.panes;
      if ishghandle(panes.figure)
        set(panes.figure, 'Name', ['korvanel_fuse: ' varargin{2}]);
        drawnow;
      end
  end
end

function panes = open_window()
  persistent kept
  g = korvanel_geometry();
  panes.shrink = 2;
  name = 'korvanel_fuse: 0 fused, 0 lost, 0 missed, 0.0 frames/s';
  if ~isempty(kept) && ishghandle(kept)
    panes.figure = kept;
    clf(kept);
    set(kept, 'Name', name);
    if isappdata(kept, 'korvanel_stop')
      rmappdata(kept, 'korvanel_stop');
    end
    figure(kept);
  else
    % Two 4:3 panes under their titles need about 1200 x 480 pixels, which
    % a 1280 x 800 screen holds.
    panes.figure = figure('Name', name, 'NumberTitle', 'off', 'KeyPressFcn', @korvanel_stop_on_key, ...
                          'Position', korvanel_window_position([1200 480]));
    kept = panes.figure;
  end
  % The model's shades index the figure's colour map (0, no surface,
  % black): grey while tracking holds, red while the pairs are lost.
  levels = (0:255).' / 255;
  panes.map = [levels levels levels];
  panes.lost_map = [levels, 0.25 * levels, 0.25 * levels];
  set(panes.figure, 'Colormap', panes.map);
  rows = g.rows / panes.shrink;
  columns = g.columns / panes.shrink;
  model_axes = axes('Parent', panes.figure, 'Position', [0.01 0.02 0.485 0.88]);
  panes.model = image(zeros(rows, columns, 'uint8'), 'CDataMapping', 'direct', 'Parent', model_axes);
  axis(model_axes, 'image', 'off');
  colour_axes = axes('Parent', panes.figure, 'Position', [0.505 0.02 0.485 0.88]);
  panes.colour = image(zeros(rows, columns, g.planes, 'uint8'), 'Parent', colour_axes);
  axis(colour_axes, 'image', 'off');
  panes.titles = [title(model_axes, ''), title(colour_axes, 'colour')];
  show_lost(panes, false);
end

% The model pane says whether the last pair was lost: the model turns red
% and its title asks the user to move back to where it was last seen (the
% view is from the last pose fused or the one before, near the one the next
% pair is tracked from).
function show_lost(panes, lost)
  if lost
    set(panes.figure, 'Colormap', panes.lost_map);
    set(panes.titles(1), 'String', 'LOST: move back to where the model was last seen', 'Color', [0.8 0 0]);
  else
    set(panes.figure, 'Colormap', panes.map);
    set(panes.titles(1), 'String', 'the model, as the camera sees it', 'Color', [0 0 0]);
  end
end

function stopped = stopped_window(panes)
  stopped = ~ishghandle(panes.figure) || isappdata(panes.figure, 'korvanel_stop');
end

% A new title each pair costs the window system more than it tells anyone.
function [ui, stopped] = show_pair(ui, picture, colour, lost, now, text)
  title_every = 0.5;
  stopped = stopped_window(ui.panes);
  if stopped
    return;
  end
  set(ui.panes.model, 'CData', picture);
  if ~isempty(colour)
    set(ui.panes.colour, 'CData', colour);
  end
  if lost ~= ui.showing_lost
    show_lost(ui.panes, lost);
    ui.showing_lost = lost;
  end
  if now >= ui.titled + title_every
    ui.titled = now;
    set(ui.panes.figure, 'Name', ['korvanel_fuse: ' text]);
  end
  drawnow;
end
