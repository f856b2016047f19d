function fuse_live_bench(frames)
% FUSE_LIVE_BENCH  korvanel_fuse(FRAMES) (default 300) on the simulated
% sensor at its own 30 Hz, as a person calls it: with the live view (run it
% in a graphical Octave or MATLAB), then without.  Per scan: the share of
% the sensor's periods fused (goal: at least 0.95), the views drawn a
% second over the whole call, opening the window and making the mesh
% included (goal: at least 10), the core's milliseconds a pair tracking
% and fusing, and the wall time a pair taken.
  if nargin < 1
    frames = 300;
  end
  fused_goal = 0.95;
  views_goal = 10;
  [d, c] = korvanel(1); %#ok<ASGLU>
  korvanel_fuse(10, 'view', false, 'quiet', true);  % warm: modules loaded, caches made
  fprintf('%-10s %6s %5s %6s %7s %7s %6s %8s %6s %8s %9s\n', 'scan', 'fused', 'lost', 'missed', 'share', 'goal', ...
          'views/s', 'goal', 'core ms', 'wall ms', 'wall s');
  cases = {'view', {'view', true}; 'no view', {'view', false, 'quiet', true}};
  for k = 1:size(cases, 1)
    started = tic;
    model = korvanel_fuse(frames, cases{k, 2}{:});
    wall = toc(started);
    close all;
    fused = size(model.trajectory, 1);
    periods = fused + numel(model.lost) + model.missed;
    pairs = fused + numel(model.lost);
    fprintf('%-10s %6d %5d %6d %7.3f %7s %6.1f %8s %6.1f %8.1f %9.1f\n', cases{k, 1}, fused, numel(model.lost), ...
            model.missed, fused / periods, sprintf('>= %g', fused_goal), model.views / wall, ...
            ifelse_text(k == 1, sprintf('>= %g', views_goal), '-'), ...
            1000 * (model.seconds.tracking + model.seconds.fusing), 1000 * wall / pairs, wall);
  end
end

