function replay_bench(seconds)
% REPLAY_BENCH  korvanel_replay at the 'fast' pace over a recording of
% SECONDS (default 5) of the simulated sensor: pairs served a second
% through korvanel(2) (the PNG decoding in the runtime and the module's
% conversion), against the live sensor's 30 a second and against Octave's
% own imread of the same two files of each pair (rgb/ and sensor-depth/),
% measured in the same run.  Run it on one core (taskset) for the goal's
% sense: faster than the sensor and than imread there.
  if nargin < 1
    seconds = 5;
  end
  folder = tempname();
  korvanel_record(folder, seconds, 'quiet', true);
  text = fileread(fullfile(folder, 'associations.txt'));
  lines = strsplit(strtrim(text), sprintf('\n'));
  pairs = numel(lines);
  korvanel_replay(folder, 'pace', 'fast');
  for round = 1:2  % the first warms the file cache, as imread's run does below
    [d, c] = korvanel(1); %#ok<ASGLU>
    started = tic;
    served = 0;
    while true
      [d, c] = korvanel(2);
      if ~any(d(:))
        break;
      end
      served = served + 1;
    end
    replay_seconds = toc(started);
  end
  korvanel_replay([]);
  for round = 1:2
    started = tic;
    for k = 1:pairs
      fields = strsplit(lines{k}, ' ');
      depth = imread(fullfile(folder, 'sensor-depth', [fields{1} '.png'])); %#ok<NASGU>
      colour = imread(fullfile(folder, fields{2})); %#ok<NASGU>
    end
    imread_seconds = toc(started);
  end
  replay_rate = served / replay_seconds;
  imread_rate = pairs / imread_seconds;
  fprintf('fast replay: %d of %d pairs, %.1f pairs/s through korvanel(2); imread of the same files: %.1f pairs/s\n', ...
          served, pairs, replay_rate, imread_rate);
  fprintf('ratios: replay / the sensor''s 30 = %.2f (goal > 1); replay / imread = %.2f (goal >= 1)\n', ...
          replay_rate / 30, replay_rate / imread_rate);
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end
