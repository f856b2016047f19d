function korvanel_stop_on_key(figure_handle, event)
% KORVANEL_STOP_ON_KEY  A window's key press: q or Escape asks the loop
% drawing in it to stop (it looks for the figure's korvanel_stop).
  if any(strcmpi(event.Key, {'q', 'escape'}))
    setappdata(figure_handle, 'korvanel_stop', true);
  end
end
