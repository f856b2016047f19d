function fuse_bench(seconds, python)
% FUSE_BENCH  korvanel_fuse on SECONDS (default 4) of the synthetic room
% played back at the fast pace: tracking plus fusion per frame against the
% sensor's frame period (33.3 ms) and against Open3D's CPU pipeline (its
% RGB-D odometry plus its scalable TSDF integration) on the same pairs in
% the same run, for a volume of 220 x 210 x 275 voxels (the room, 4.4 x
% 4.2 x 5.5 m at 2 cm); the trajectory's error against the ground truth; the
% process's peak memory for a short and a longer sequence (bounded by the
% volume, not the sequence's length).  PYTHON runs Open3D.
  if nargin < 1
    seconds = 4;
  end
  if nargin < 2
    python = 'python3';
  end
  folder = tempname();
  korvanel_synthetic_room(folder, seconds);
  truth = load(fullfile(folder, 'groundtruth.txt'));
  volume = {'voxel', 0.02, 'size', [4.4 4.2 5.5], 'origin', [-2.2 -2.5 -1.5]};
  korvanel_replay(folder, 'pace', 'fast');
  korvanel_fuse(5, volume{:});  % warm: modules loaded, caches made
  [short, model_short] = peak_after(@() korvanel_fuse(round(size(truth, 1) / 4), volume{:})); %#ok<ASGLU>
  [long, model] = peak_after(@() korvanel_fuse(size(truth, 1), volume{:}));
  korvanel_replay([]);
  frame_ms = 1000 * (model.seconds.tracking + model.seconds.fusing);
  k = size(model.trajectory, 1);
  ate = sqrt(mean(sum((model.trajectory(:, 2:4) - truth(1:k, 2:4)) .^ 2, 2)));
  fprintf('korvanel_fuse: %d frames, tracking %.1f ms + fusing %.1f ms = %.1f ms a frame; ATE RMSE %.1f mm, %d lost\n', ...
          k, 1000 * model.seconds.tracking, 1000 * model.seconds.fusing, frame_ms, 1000 * ate, numel(model.lost));
  [status, output] = system(sprintf('%s %s %s 0.02 %d', python, ...
                                    fullfile(fileparts(mfilename('fullpath')), 'open3d_fusion_peer.py'), folder, k));
  peer = regexp(output, 'frame_ms=([\d.]+)', 'tokens', 'once');
  if status == 0 && ~isempty(peer)
    fprintf('Open3D (odometry + scalable TSDF): %s\n', strtrim(output));
    fprintf('ratios: ours / the sensor''s period = %.2f (goal <= 1); Open3D / ours = %.1f (goal >= 5)\n', ...
            frame_ms / 33.3, str2double(peer{1}) / frame_ms);
  else
    fprintf('Open3D did not run: %s\n', strtrim(output));
  end
  fprintf('peak resident memory: %d KiB over %d frames, %d KiB over %d (%+d KiB)\n', short, ...
          round(size(truth, 1) / 4), long, k, long - short);
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end

function [peak, result] = peak_after(f)
  fid = fopen('/proc/self/clear_refs', 'w');
  fprintf(fid, '5');
  fclose(fid);
  result = f();
  status = fileread('/proc/self/status');
  peak = sscanf(status(strfind(status, 'VmHWM:') + 6:end), '%d', 1);
end
