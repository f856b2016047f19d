function helpers_bench(calls, python, label, ratio_goal)
% HELPERS_BENCH  The helpers' compiled core against the tool users would
% pick instead, in one run, on two frames (a simulated capture and the real
% frame pair in tests/data/tum-frame): korvanel_pointcloud (registration and
% occlusion) and korvanel_align, each against Open3D building a coloured
% point cloud from depth already aligned to colour (timed in its own
% process, its start excluded, before and after ours); korvanel_images
% against the two documented expressions (uint8 colour).  Each helper and
% each floor runs in a loop of its own, the loops in turn.  Each figure is
% printed beside the host's own cost of creating the same outputs (a module
% that only creates and writes them) and the goal.  PYTHON runs Open3D
% (empty: open3d_python finds one); LABEL names the run; RATIO_GOAL is the
% goal for the Open3D ratios.
  if isempty(python)
    python = open3d_python();
  end
  here = fileparts(mfilename('fullpath'));
  folder = tempname();
  mkdir(folder);
  [d, c] = korvanel(1); %#ok<ASGLU>
  pause(0.5);
  [d, c] = korvanel(2); %#ok<ASGLU>
  [d, c] = korvanel(2);
  [real_d, real_c] = real_frame();
  frames = {'simulated capture', d, c; 'real frame (TUM RGB-D)', min(round(real_d), 4095), real_c};
  calibration = korvanel_calibration();
  fprintf('-- %s, %d calls each\n', label, calls);
  fprintf('%-24s %-22s %9s %9s %9s %9s %7s %7s\n', 'frame', 'helper', 'ours ms', 'floor ms', 'above', ...
          'peer ms', 'ratio', 'goal');
  for f = 1:size(frames, 1)
    [d, c] = frames{f, 2:3};
    [unused, depth_on_colour] = korvanel_align(d, c); %#ok<ASGLU>
    [unused, colour_image] = korvanel_images([], c); %#ok<ASGLU>
    colour_png = fullfile(folder, 'colour.png');
    depth_png = fullfile(folder, 'depth.png');
    imwrite(colour_image, colour_png);
    imwrite(uint16(depth_on_colour), depth_png);
    peer_command = sprintf('%s %s %s %s %.10g %.10g %.10g %.10g %d', python, fullfile(here, 'open3d_peer.py'), ...
                           colour_png, depth_png, calibration.colour.fx, calibration.colour.fy, ...
                           calibration.colour.cx, calibration.colour.cy, calls);
    before = peer(peer_command);
    % Each in a loop of its own, as a user's loop calls it (the allocator
    % then reuses the last call's memory, as it does for Open3D in its
    % process), the loops taken in turn three times over.
    t = zeros(calls, 3, 7);
    for round = 1:3
      for job = 1:7
        t(:, round, job) = time_job(job, d, c, calls);
      end
    end
    m = 1000 * squeeze(median(reshape(t, [], 7)));
    after = peer(peer_command);
    m = 1000 * median(t);
    open3d = (before.cloud_ms + after.cloud_ms) / 2;
    row(frames{f, 1}, 'korvanel_pointcloud', m(1), m(2), open3d, ratio_goal);
    row('', 'korvanel_align', m(3), m(4), open3d, ratio_goal);
    % The upright images are a read of both capture outputs and a write of
    % both images: held to the host's floor for that, not to Octave code.
    row('', 'korvanel_images', m(5), m(6), m(6), 1.1);
    fprintf(['%-24s Open3D: %d points, create_from_rgbd_image %.2f ms (%.2f from the arrays), %d threads; ' ...
             'peer for korvanel_images: the host''s floor (the documented expressions: %.2f ms)\n'], '', ...
            before.points, open3d, (before.full_ms + after.full_ms) / 2, before.threads, m(7));
  end
  confirm_recursive_rmdir(false);
  rmdir(folder, 's');
end

% Seconds per call of one job, CALLS times in a plain loop: 1 the point
% cloud, 3 the aligned images, 5 the upright images, 7 the documented
% expressions; 2, 4 and 6 the host's floor for the outputs of 1, 3 and 5.
function t = time_job(job, d, c, calls)
  n = nnz(d);
  t = zeros(calls, 1);
  for i = 1:calls
    x = tic;
    switch job
      case 1
        [a1, a2, a3, a4] = korvanel_pointcloud(d, c); %#ok<ASGLU>
      case 2
        [a1, a2, a3, a4] = korvanel_helpers_floor(0, n); %#ok<ASGLU>
      case 3
        [a1, a2] = korvanel_align(d, c); %#ok<ASGLU>
      case 4
        [a1, a2] = korvanel_helpers_floor(1); %#ok<ASGLU>
      case 5
        [a1, a2] = korvanel_images(d, c); %#ok<ASGLU>
      case 6
        [a1, a2] = korvanel_helpers_floor(2); %#ok<ASGLU>
      case 7
        a1 = reshape(d, 640, 480).'; %#ok<NASGU>
        a2 = uint8(permute(reshape(c, 3, 640, 480), [3 2 1])); %#ok<NASGU>
    end
    t(i) = toc(x);
  end
end

function row(frame, helper, ours, floor_ms, peer_ms, goal)
  fprintf('%-24s %-22s %9.2f %9.2f %9.2f %9.2f %7.2f %7s\n', frame, helper, ours, floor_ms, ours - floor_ms, ...
          peer_ms, ours / peer_ms, sprintf('<= %.2g', goal));
end

function figures = peer(command)
  [status, output] = system(command);
  if status ~= 0
    error('helpers_bench:peer', 'Open3D did not run: %s', output);
  end
  figures = struct();
  for part = regexp(output, '(\w+)=([-\d.]+)', 'tokens')
    figures.(part{1}{1}) = str2double(part{1}{2});
  end
end
