function fuse_bench(seconds, python, label, goal_ms)
% FUSE_BENCH  korvanel_fuse on SECONDS (default 4) of the synthetic room
% played back at the fast pace, at the defaults but for 1.25 cm voxels: in
% the open volume (no box, the default) and in a box of 3.2 m (256^3
% voxels) in front of the first camera.  Per frame pair, tracking plus
% fusing (the core's own seconds, the best of two scans) against GOAL_MS
% (default 25) and against Open3D's CPU pipeline (its RGB-D odometry plus
% its scalable TSDF integration, at the same voxel) on the same pairs in
% the same run (goal: at most 0.05 of it); the trajectory's error against
% the ground truth (goal: within 1 cm, none lost); the process's peak
% memory for a short and a longer sequence in the open volume (bounded by
% the volume, not the sequence's length).  PYTHON runs Open3D (default
% or empty: open3d_python finds one); LABEL names the run (the processors
% it may use).
  if nargin < 1
    seconds = 4;
  end
  if nargin < 2 || isempty(python)
    python = open3d_python();
  end
  if nargin < 3
    label = 'all processors';
  end
  if nargin < 4
    goal_ms = 25;
  end
  voxel = 0.0125;
  peer_goal = 0.05;
  ate_goal_mm = 10;
  scans = 2;
  folder = tempname();
  korvanel_synthetic_room(folder, seconds);
  truth = load(fullfile(folder, 'groundtruth.txt'));
  pairs = size(truth, 1);
  cases = {'open volume', {'voxel', voxel}; ...
           '3.2 m box', {'voxel', voxel, 'size', [3.2 3.2 3.2]}};
  fprintf('-- %s: %d pairs of the synthetic room at %.2f cm\n', label, pairs, 100 * voxel);
  % The box holds only part of the room: its readings outside are meant.
  warned = warning('off', 'Korvanel:fuseOutside');
  korvanel_replay(folder, 'pace', 'fast');
  korvanel_fuse(5, cases{1, 2}{:}, 'quiet', true);  % warm: modules loaded, caches made
  [status, output] = system(sprintf('%s %s %s %.10g %d', python, ...
                                    fullfile(fileparts(mfilename('fullpath')), 'open3d_fusion_peer.py'), folder, ...
                                    voxel, pairs));
  peer = regexp(output, 'frame_ms=([\d.]+)', 'tokens', 'once');
  if status == 0 && ~isempty(peer)
    peer_ms = str2double(peer{1});
    fprintf('Open3D (odometry + scalable TSDF): %s\n', strtrim(output));
  else
    peer_ms = NaN;
    fprintf('Open3D did not run: %s\n', strtrim(output));
  end
  fprintf('%-12s %10s %10s %9s %7s %10s %7s %8s %5s\n', 'volume', 'track ms', 'fuse ms', 'frame ms', 'goal', ...
          'ratio', 'goal', 'ATE mm', 'lost');
  for k = 1:size(cases, 1)
    best = [];
    for scan = 1:scans
      korvanel_replay(folder, 'pace', 'fast');
      model = korvanel_fuse(pairs, cases{k, 2}{:}, 'quiet', true);
      if isempty(best) || sum(struct2array(model.seconds)) < sum(struct2array(best.seconds))
        best = model;
      end
    end
    frame_ms = 1000 * (best.seconds.tracking + best.seconds.fusing);
    % Each pose fused beside the ground truth's at the nearest time.
    [unused, at] = min(abs(truth(:, 1)' - best.trajectory(:, 1)), [], 2); %#ok<ASGLU>
    ate = sqrt(mean(sum((best.trajectory(:, 2:4) - truth(at, 2:4)) .^ 2, 2)));
    fprintf('%-12s %10.1f %10.1f %9.1f %7s %10.3f %7s %8.1f %5d\n', cases{k, 1}, 1000 * best.seconds.tracking, ...
            1000 * best.seconds.fusing, frame_ms, sprintf('<= %g', goal_ms), frame_ms / peer_ms, ...
            sprintf('<= %g', peer_goal), 1000 * ate, numel(best.lost));
    if 1000 * ate > ate_goal_mm || ~isempty(best.lost)
      fprintf('  (the goal is an error within %g mm and none lost)\n', ate_goal_mm);
    end
  end
  short_pairs = round(pairs / 4);
  korvanel_replay(folder, 'pace', 'fast');
  short = peak_after(@() korvanel_fuse(short_pairs, cases{1, 2}{:}, 'quiet', true));
  korvanel_replay(folder, 'pace', 'fast');
  long = peak_after(@() korvanel_fuse(pairs, cases{1, 2}{:}, 'quiet', true));
  korvanel_replay([]);
  warning(warned);
  fprintf('peak resident memory (open volume): %d KiB over %d pairs, %d KiB over %d (%+d KiB)\n', short, ...
          short_pairs, long, pairs, long - short);
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end

function s = struct2array(s)
  s = cell2mat(struct2cell(s));
end

function peak = peak_after(f)
  fid = fopen('/proc/self/clear_refs', 'w');
  fprintf(fid, '5');
  fclose(fid);
  f();
  status = fileread('/proc/self/status');
  peak = sscanf(status(strfind(status, 'VmHWM:') + 6:end), '%d', 1);
end
