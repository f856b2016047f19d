function seconds = korvanel_seconds_now()
%KORVANEL_SECONDS_NOW The host's clock: seconds since 1970 (UTC), with the
%   calls each host has.
  if exist('OCTAVE_VERSION', 'builtin')
    seconds = time();
  else
    seconds = posixtime(datetime('now', 'TimeZone', 'UTC'));
  end
end
