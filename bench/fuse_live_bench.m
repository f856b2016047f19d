function fuse_live_bench(frames)
% FUSE_LIVE_BENCH  korvanel_fuse(FRAMES) (default 300) on the simulated
% sensor at its own 30 Hz, as a person calls it: with the live view (run it
% in a graphical Octave or MATLAB), with the view while recording every
% pair taken ('record'), then without the view.  Per scan: the share of
% the sensor's periods fused (goal: at least 0.95), the views drawn a
% second over the whole call, opening the window and making the mesh
% included (goal: at least 10), the core's milliseconds a pair tracking
% and fusing, and the wall time a pair taken; recording, the pairs written
% against the pairs taken (goal: all); then what the scan's one
% korvanel_frame_info a pair (the sensor's frame numbers, which count the
% periods missed, and its accelerometer) costs, against the wall time a
% pair of the last scan.
  if nargin < 1
    frames = 300;
  end
  fused_goal = 0.95;
  views_goal = 10;
  [d, c] = korvanel(1); %#ok<ASGLU>
  korvanel_fuse(10, 'view', false, 'quiet', true);  % warm: modules loaded, caches made
  fprintf('%-10s %6s %5s %6s %7s %7s %6s %8s %6s %8s %9s\n', 'scan', 'fused', 'lost', 'missed', 'share', 'goal', ...
          'views/s', 'goal', 'core ms', 'wall ms', 'wall s');
  folder = tempname();
  cases = {'view', {'view', true}; 'view+rec', {'view', true, 'record', folder, 'quiet', true}; ...
           'no view', {'view', false, 'quiet', true}};
  written = NaN;
  for k = 1:size(cases, 1)
    started = tic;
    model = korvanel_fuse(frames, cases{k, 2}{:});
    wall = toc(started);
    close all;
    fused = size(model.trajectory, 1);
    periods = fused + numel(model.lost) + model.missed;
    pairs = fused + numel(model.lost);
    if k == 2
      written = recorded_pairs(folder);
    end
    fprintf('%-10s %6d %5d %6d %7.3f %7s %6.1f %8s %6.1f %8.1f %9.1f\n', cases{k, 1}, fused, numel(model.lost), ...
            model.missed, fused / periods, sprintf('>= %g', fused_goal), model.views / wall, ...
            ifelse_text(k == 1, sprintf('>= %g', views_goal), '-'), ...
            1000 * (model.seconds.tracking + model.seconds.fusing), 1000 * wall / pairs, wall);
    if k == 2
      recorded = [written, pairs];
    end
  end
  fprintf('recording: %d pairs written of %d taken (goal: all)\n', recorded(1), recorded(2));
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2); %#ok<ASGLU>
  calls = 2000;
  started = tic;
  for n = 1:calls
    info = korvanel_frame_info(); %#ok<NASGU>
  end
  info_ms = 1000 * toc(started) / calls;
  fprintf('korvanel_frame_info a pair: %.4f ms, %.3f %% of the last scan''s wall time a pair\n', info_ms, ...
          100 * info_ms / (1000 * wall / pairs));
end

% The pairs a recording lists.
function n = recorded_pairs(folder)
  fid = fopen(fullfile(folder, 'associations.txt'), 'r');
  text = fread(fid, Inf, 'uint8=>char').';
  fclose(fid);
  n = sum(text == char(10));
end

