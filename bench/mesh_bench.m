function mesh_bench(seconds, python, faces, voxel)
% MESH_BENCH  korvanel_write_mesh's 'faces' on the synthetic room scanned
% for SECONDS (default 4.5) at VOXEL (default 1.12 cm: about 590,000
% vertices, the size of a 40 s scan of one still view), made smaller to
% FACES (default 50,000) faces, against Open3D's
% simplify_quadric_decimation on the same mesh in the same run (PYTHON
% runs it): the seconds each took (ours: the best of two; goal: at most
% Open3D's), the faces left (goal: at most 5 % over FACES) and the share of
% the original vertices within one voxel of the smaller mesh (goal: 95 %),
% both measured by Open3D's ray caster; and the seconds each format takes
% to write the whole mesh.
  if nargin < 1
    seconds = 6;
  end
  if nargin < 2 || isempty(python)
    python = open3d_python();
  end
  if nargin < 3
    faces = 50000;
  end
  if nargin < 4
    voxel = 0.0112;
  end
  folder = tempname();
  korvanel_synthetic_room(folder, seconds);
  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(100000, 'voxel', voxel, 'quiet', true);
  korvanel_replay([]);
  fprintf('-- the synthetic room, %g s at %g cm: %d vertices, %d faces\n', seconds, 100 * voxel, ...
          size(model.vertices, 1), size(model.faces, 1));
  whole = fullfile(folder, 'room.ply');
  formats = {'.ply', '.obj', '.stl', '.glb'};
  for k = 1:numel(formats)
    started = tic();
    korvanel_write_mesh(fullfile(folder, ['room' formats{k}]), model);
    info = dir(fullfile(folder, ['room' formats{k}]));
    fprintf('write %s: %6.2f s, %5.1f MB\n', formats{k}, toc(started), info.bytes / 1e6);
  end
  ours = Inf;
  for run = 1:2
    started = tic();
    small = korvanel_write_mesh(fullfile(folder, 'small.ply'), model, 'faces', faces);
    ours = min(ours, toc(started));
  end
  [status, output] = system(sprintf('%s %s %s %d %.10g %s %s', python, ...
                                    fullfile(fileparts(mfilename('fullpath')), 'open3d_decimation_peer.py'), ...
                                    whole, faces, voxel, fullfile(folder, 'open3d.ply'), fullfile(folder, 'small.ply')));
  peer = regexp(output, 'decimate_s=([\d.]+) faces=(\d+) vertices=\d+ within=([\d.]+) ours_within=([\d.]+)', ...
                'tokens', 'once');
  fprintf('%-10s %9s %8s %8s %7s %11s %7s\n', '', 'seconds', 'ratio', 'faces', 'goal', 'within 1 vx', 'goal');
  if status ~= 0 || isempty(peer)
    fprintf('Open3D did not run: %s\n', strtrim(output));
    fprintf('%-10s %9.2f %8s %8d %7d\n', 'korvanel', ours, '-', size(small.faces, 1), round(1.05 * faces));
  else
    peer = str2double(peer);
    fprintf('%-10s %9.2f %8.2f %8d %7d %10.2f%% %6.0f%%\n', 'korvanel', ours, ours / peer(1), size(small.faces, 1), ...
            round(1.05 * faces), 100 * peer(4), 95);
    fprintf('%-10s %9.2f %8.2f %8d %7s %10.2f%%\n', 'Open3D', peer(1), 1, peer(2), '', 100 * peer(3));
  end
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end
