function [epoch, started] = korvanel_clock_start()
% KORVANEL_CLOCK_START  Seconds since 1970 (UTC) at a tic, so that capture
% times can be that plus the monotonic toc(started).
  started = tic;
  epoch = korvanel_seconds_now();
end
