function record_bench(seconds)
% RECORD_BENCH  korvanel_record over SECONDS (default 60) of the simulated
% sensor at 30 pairs/s: pairs written against pairs the sensor gave, frames
% lost (a gap of two periods or more between pairs), how long past the time
% asked it returned, its split per pair, and the process's peak resident
% memory during a short recording and during the long one (bounded: no
% growth with the recording's length).  Linux (reads /proc/self/status).
  if nargin < 1
    seconds = 60;
  end
  folder = tempname();
  korvanel_record(folder, 2);  % warm: modules loaded, caches made
  remove_folder(folder);
  [short, unused, short_end] = peak_after(@() korvanel_record(tempname(), 5)); %#ok<ASGLU>
  folder = tempname();
  started = tic;
  [long, stats, long_end] = peak_after(@() korvanel_record(folder, seconds));
  elapsed = toc(started);
  stamps = read_stamps(fullfile(folder, 'associations.txt'));
  gaps = diff(stamps);
  lost = sum(round(gaps * 30) - 1);
  fprintf('%d s recorded: %d pairs written, %d captures missed a frame, %d frames lost between pairs\n', ...
          seconds, stats.frames, stats.missed, lost);
  fprintf('pairs per second %.2f (the sensor gives 30); longest gap %.1f ms; returned %.2f s after the time asked\n', ...
          numel(stamps) / (stamps(end) - stamps(1)), 1000 * max(gaps), elapsed - seconds);
  fprintf('per pair: capture %.1f ms (mostly waiting for the sensor), align %.1f ms, writing %.1f ms\n', ...
          1000 * stats.seconds.capture, 1000 * stats.seconds.align, 1000 * stats.seconds.writing);
  fprintf(['resident memory: peak %d KiB over a 5 s recording, %d KiB over %d s (%+d KiB); ' ...
           'after them %d and %d KiB (%+d KiB)\n'], short, long, seconds, long - short, short_end, long_end, ...
          long_end - short_end);
  fprintf('goals: no frame lost, memory flat, back within a few seconds\n');
  remove_folder(folder);
end

% The peak resident memory while F runs (the peak reset first), F's result
% and the resident memory after it.
function [peak, result, after] = peak_after(f)
  fid = fopen('/proc/self/clear_refs', 'w');
  fprintf(fid, '5');  % resets the peak to the current size
  fclose(fid);
  result = f();
  status = fileread('/proc/self/status');
  peak = sscanf(status(strfind(status, 'VmHWM:') + 6:end), '%d', 1);
  after = sscanf(status(strfind(status, 'VmRSS:') + 6:end), '%d', 1);
end

function stamps = read_stamps(path)
  fid = fopen(path, 'r');
  stamps = textscan(fid, '%f %*s %*f %*s');
  fclose(fid);
  stamps = stamps{1};
end

function remove_folder(folder)
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end
