function yes = korvanel_has_display()
% KORVANEL_HAS_DISPLAY Whether this session can open a window: without a
% window system (octave-cli, --no-window-system, MATLAB's -nodisplay, no X
% display) the host reports a screen of one pixel or none.
  screen = get(0, 'ScreenSize');
  yes = all(screen(3:4) > 1);
end
