function position = korvanel_window_position(wanted)
% KORVANEL_WINDOW_POSITION  A figure Position for a window of WANTED
% pixels [width height], centred and near the top of the screen; on a
% smaller screen the window takes what there is, keeping that shape.
  screen = get(0, 'ScreenSize');  % [left bottom width height]
  room = max(screen(3:4) - [40 120], [320 140]);
  fitted = floor(wanted * min(1, min(room ./ wanted)));
  position = [max(1, floor((screen(3) - fitted(1)) / 2)), max(1, screen(4) - fitted(2) - 80), fitted];
end
