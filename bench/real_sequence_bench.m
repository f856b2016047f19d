function results = real_sequence_bench(folder, pairs, varargin)
% REAL_SEQUENCE_BENCH  korvanel_fuse on a recorded sequence with ground
% truth (the TUM RGB-D layout: FOLDER with groundtruth.txt), played at the
% fast pace, up to PAIRS pairs (default: all), with korvanel_fuse's
% options after: lost pairs, the trajectory error (ATE, RMSE after a rigid
% alignment) and the relative pose error over 1 s, as
% korvanel_trajectory_error gives them, against the goals (at most 1 %
% lost, ATE <= 2 cm, RPE <= 2 cm and 1.5 degrees), the same for a camera
% that never moved, and the time a pair takes.  Reports; asserts nothing.
  if nargin < 2 || isempty(pairs)
    pairs = 100000;
  end
  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(pairs, 'quiet', true, varargin{:});
  korvanel_replay([]);
  truth = fullfile(folder, 'groundtruth.txt');
  fed = size(model.trajectory, 1) + numel(model.lost);
  e = korvanel_trajectory_error(model.trajectory, truth);
  ate = e.ate;
  rpe = e.rpe;
  still = model.trajectory;
  still(:, 2:8) = repmat([0 0 0 0 0 0 1], size(still, 1), 1);
  e = korvanel_trajectory_error(still, truth);
  still_ate = e.ate;
  still_rpe = e.rpe;
  frame_ms = 1000 * (model.seconds.tracking + model.seconds.fusing);
  fprintf('%s: %d pairs, %d lost (%.1f %%, goal <= 1 %%), ATE %.1f mm (goal <= 20; a still camera %.1f), ', ...
          folder, fed, numel(model.lost), 100 * numel(model.lost) / fed, 1000 * ate.rmse, 1000 * still_ate.rmse);
  fprintf('RPE 1 s %.1f mm %.2f deg (goals <= 20, 1.5; a still camera %.1f mm %.2f deg), %.1f ms a pair\n', ...
          1000 * rpe.translation, rpe.rotation, 1000 * still_rpe.translation, still_rpe.rotation, frame_ms);
  if ~isempty(model.lost)
    fprintf('  lost: %s\n', mat2str(model.lost(:)'));
  end
  results = struct('lost', numel(model.lost), 'pairs', fed, 'ate', ate, 'rpe', rpe, 'frame_ms', frame_ms, ...
                   'model', model);
end
