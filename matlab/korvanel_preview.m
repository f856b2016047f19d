function [depth, colour, stats] = korvanel_preview(seconds)
%KORVANEL_PREVIEW Shows the sensor's depth and colour images live.
%
%   korvanel_preview opens a figure with the depth image (colour-mapped,
%   0 to 4095 mm, with a colour bar in millimetres; pixels with no reading
%   black) beside the colour image, both upright, and refreshes them from
%   korvanel(2) until the figure is closed or q or Escape is pressed in it.
%   It initialises the sensor itself, so it can be the first call of a
%   session.  The window's title shows the frame pairs per second and how
%   many captures missed a frame; a pane whose frame did not come keeps its
%   last picture and says so above it.
%
%   korvanel_preview(SECONDS) stops by itself after SECONDS; the figure
%   then stays open with the last pictures until you close it, and the next
%   preview shows in it again.
%
%   [depth, colour, stats] = korvanel_preview(...) returns the last depth
%   and colour frames that came, in the module's own layout (as korvanel(2)
%   returns them; see korvanel_images), and a struct stats with
%     frames   frame pairs shown (those in which a frame came)
%     missed   captures in which the depth or the colour frame did not come
%              (the module then returns that output all zeros)
%     fps      frame pairs shown per second
%     seconds  mean seconds per frame pair spent capturing (capture),
%              making images (images) and drawing (drawing)
%
%   It needs a display: without a window system it fails at once with the
%   identifier Korvanel:display.
%
%   Example:
%     korvanel_preview            % close the window or press q to stop
%     [d, c, stats] = korvanel_preview(10);
%     fprintf('%.1f frame pairs per second\n', stats.fps);
%
%   See also korvanel, korvanel_images.
  if nargin < 1
    seconds = Inf;
  end
  if ~isnumeric(seconds) || ~isscalar(seconds) || ~isreal(seconds) || isnan(seconds) || seconds <= 0
    error('Korvanel:preview', 'korvanel_preview(SECONDS) needs a positive number of seconds (or none, to run until closed).');
  end
  if ~korvanel_has_display()
    error('Korvanel:display', ['korvanel_preview needs a display to open its window, and this session ' ...
          'has none (started without a window system, or no X display). Use korvanel and ' ...
          'korvanel_images instead, or start the session with a display.']);
  end

  g = korvanel_geometry();
  [depth, colour] = korvanel(1);  % all zeros, until the first frames come
  panes = open_window(g);

  frames = 0;
  missed = 0;
  spent = zeros(1, 3);  % capture, images, drawing
  titled = 0;
  labels = zeros(1, 2);  % what each pane's title says, see label_panes
  started = tic;
  % The window is drawn on another thread, which holds the graphics system
  % while it draws; any graphics call waits for it.  So each turn captures
  % and makes its pictures first, while the last frame is being drawn, and
  % only then touches the window.
  while toc(started) < seconds
    t = tic;
    [d, c] = korvanel(2);
    spent(1) = spent(1) + toc(t);

    t = tic;
    % The module says a frame did not come by leaving its output all zeros.
    came = [any(d(:)), any(c(:))];
    missed = missed + ~all(came);
    shown = any(came);
    if came(1)
      depth = d;
      depth_picture = single(korvanel_images(d)) * panes.index_per_mm + 1;
    end
    if came(2)
      colour = c;
      [unused, colour_picture] = korvanel_images([], c); %#ok<ASGLU>
    end
    spent(2) = spent(2) + toc(t);

    t = tic;
    if ~ishghandle(panes.figure) || isappdata(panes.figure, 'korvanel_stop')
      break;
    end
    if came(1)
      set(panes.depth, 'CData', depth_picture);
    end
    if came(2)
      set(panes.colour, 'CData', colour_picture);
    end
    % Only a pair with a frame in it counts: with no sensor the title says
    % 0 frame pairs/s, not the rate of empty captures.
    frames = frames + shown;
    labels = label_panes(panes, labels, came);
    % The window title twice a second: a new title each frame costs the
    % window system more than it tells anyone.
    if toc(started) >= titled + 0.5
      titled = toc(started);
      set(panes.figure, 'Name', sprintf('korvanel preview: %.1f frame pairs/s, %d missed', ...
                                        frames / titled, missed));
    end
    drawnow;
    spent(3) = spent(3) + toc(t);
  end
  elapsed = toc(started);
  if ishghandle(panes.figure)
    set(panes.figure, 'Name', sprintf('korvanel preview (stopped): %.1f frame pairs/s, %d missed', ...
                                      frames / elapsed, missed));
    drawnow;
  end
  per_frame = spent / max(frames, 1);
  stats = struct('frames', frames, 'missed', missed, 'fps', frames / elapsed, ...
                 'seconds', struct('capture', per_frame(1), 'images', per_frame(2), ...
                                   'drawing', per_frame(3)));
  if nargout == 0
    % Typed without a semicolon, the preview prints nothing once it ends.
    clear('depth');
  end
end

function panes = open_window(g)
  % The preview's own window again while it is open, else a new one.
  persistent kept
  if ~isempty(kept) && ishghandle(kept)
    panes.figure = kept;
    clf(kept);
    set(kept, 'Name', 'korvanel preview');
    if isappdata(kept, 'korvanel_stop')
      rmappdata(kept, 'korvanel_stop');
    end
    figure(kept);
  else
    panes.figure = figure('Name', 'korvanel preview', 'NumberTitle', 'off', ...
                          'KeyPressFcn', @korvanel_stop_on_key, 'Position', window_position());
    kept = panes.figure;
  end
  % The depth pane indexes the colour map itself (in single precision,
  % which is exact for millimetres and quicker to hand over): a scaled
  % image makes the host revisit the colour limits, and so the colour bar,
  % on every frame.  Entry 1 is black and takes readings below one step
  % (16 mm), which leaves 0, no reading, black; the rest runs blue (near)
  % to red (far).  The colour bar shows the same map over 0..4096 mm.
  map = [0 0 0; jet(255)];
  set(panes.figure, 'Colormap', map);
  panes.index_per_mm = size(map, 1) / (g.max_depth + 1);
  depth_axes = subplot(1, 2, 1);
  panes.depth = image(ones(g.rows, g.columns, 'single'), 'CDataMapping', 'direct', 'Parent', depth_axes);
  set(depth_axes, 'CLim', [0 g.max_depth + 1]);
  axis(depth_axes, 'image', 'off');
  bar = colorbar(depth_axes);
  ylabel(bar, 'mm');
  colour_axes = subplot(1, 2, 2);
  panes.colour = image(zeros(g.rows, g.columns, g.planes, 'uint8'), 'Parent', colour_axes);
  axis(colour_axes, 'image', 'off');
  panes.titles = [title(depth_axes, ''), title(colour_axes, '')];
  panes.names = {'depth (mm)', 'colour'};
  panes.short_names = {'depth', 'colour'};
  label_panes(panes, [0 0], [false false]);
end

% Says above each pane whether its picture is new (label 1), the last one
% because this frame did not come (2), or none yet (3); retitles a pane only
% when that changes, so a steady stream costs no text layout.
function labels = label_panes(panes, labels, came)
  for k = 1:2
    if came(k)
      label = 1;
    elseif labels(k) == 1 || labels(k) == 2
      label = 2;
    else
      label = 3;
    end
    if label ~= labels(k)
      texts = {panes.names{k}, ...
               sprintf('%s: no frame came, showing the last one', panes.short_names{k}), ...
               sprintf('%s: no frame has come yet', panes.short_names{k})};
      set(panes.titles(k), 'String', texts{label});
      labels(k) = label;
    end
  end
end

% Two 640-wide panes and a colour bar need about 1300 x 560 pixels; on a
% smaller screen the window takes what there is, keeping that shape.
function position = window_position()
  position = korvanel_window_position([1300 560]);
end

%!error <Korvanel:preview|positive number of seconds> korvanel_preview(-1)
%!error <positive number of seconds> korvanel_preview('10')
