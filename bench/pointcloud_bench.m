function pointcloud_bench(calls)
% POINTCLOUD_BENCH  Milliseconds per frame pair, in one run: a
% straightforward vectorised point cloud with registration (reshape,
% meshgrid, project, index; no occlusion test) against korvanel_pointcloud
% (registration and occlusion) with its compiled core and with the Octave
% code alone.  Run with the module, the core and the helpers on the path.
  if nargin < 1
    calls = 50;
  end
  [d, c] = korvanel(1); %#ok<ASGLU>
  [d, c] = korvanel(2); %#ok<ASGLU>
  [d, c] = korvanel(2);
  octave_only = octave_only_pointcloud();
  t = zeros(calls, 3);
  for i = 1:calls  % interleaved, so that all see the same machine state
    x = tic; [xyz, rgb] = straightforward(d, c); t(i, 1) = toc(x); %#ok<ASGLU>
    x = tic; [xyz, rgb, pixel, seen] = korvanel_pointcloud(d, c); t(i, 2) = toc(x); %#ok<ASGLU>
    x = tic; [xyz, rgb, pixel, seen] = octave_only(d, c); t(i, 3) = toc(x); %#ok<ASGLU>
  end
  m = 1000 * median(t);
  fprintf('%-58s %7.2f ms\n', 'straightforward vectorised (no occlusion test)', m(1));
  fprintf('%-58s %7.2f ms  (%.1fx)\n', 'korvanel_pointcloud, compiled core', m(2), m(1) / m(2));
  fprintf('%-58s %7.2f ms  (%.1fx)\n', 'korvanel_pointcloud, Octave code alone', m(3), m(1) / m(3));
  fprintf('goal: korvanel_pointcloud (compiled core) / straightforward <= 0.25 (now %.2f)\n', m(2) / m(1));
end

function [xyz, rgb] = straightforward(depth, colour)
  c = korvanel_calibration();
  d = reshape(depth, 640, 480).';
  image = permute(reshape(colour, 3, 640, 480), [3 2 1]);
  [u, v] = meshgrid(0:639, 0:479);
  valid = d > 0;
  z = d(valid) / 1000;
  x = (u(valid) - c.depth.cx) / c.depth.fx .* z;
  y = (v(valid) - c.depth.cy) / c.depth.fy .* z;
  xyz = [x y z];
  p = c.rotation * xyz.' + c.translation;
  uc = round(c.colour.fx * p(1, :) ./ p(3, :) + c.colour.cx);
  vc = round(c.colour.fy * p(2, :) ./ p(3, :) + c.colour.cy);
  inside = uc >= 0 & uc < 640 & vc >= 0 & vc < 480;
  index = vc(inside) + 480 * uc(inside) + 1;
  planes = reshape(image, [], 3);
  rgb = zeros(size(xyz, 1), 3, 'uint8');
  rgb(inside, :) = uint8(planes(index, :));
end

% korvanel_pointcloud as it runs where the compiled core is not built: the
% helpers copied to a folder of their own, called through a handle made
% there.
function f = octave_only_pointcloud()
  source = fileparts(which('korvanel_pointcloud'));
  folder = tempname();
  mkdir(fullfile(folder, 'private'));
  copyfile(fullfile(source, 'korvanel_pointcloud.m'), fullfile(folder, 'korvanel_pointcloud_octave.m'));
  copyfile(fullfile(source, 'korvanel_calibration.m'), folder);
  copyfile(fullfile(source, 'private', '*.m'), fullfile(folder, 'private'));
  % The copy's own name, and no core: its exist() test looks for a name no
  % file has.
  text = fileread(fullfile(folder, 'korvanel_pointcloud_octave.m'));
  text = strrep(text, 'function [xyz, rgb, pixel, seen] = korvanel_pointcloud(', ...
                'function [xyz, rgb, pixel, seen] = korvanel_pointcloud_octave(');
  text = strrep(text, 'exist(''korvanel_pointcloud_core'', ''file'') == 3', 'false');
  fid = fopen(fullfile(folder, 'korvanel_pointcloud_octave.m'), 'w');
  fwrite(fid, text);
  fclose(fid);
  addpath(folder);
  f = @korvanel_pointcloud_octave;
end
