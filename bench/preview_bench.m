function preview_bench(seconds)
% PREVIEW_BENCH  Frame pairs per second of korvanel_preview against the
% lesser of the sensor's 30 and a loop that only draws two ready-made images
% in the same window layout (the host's own drawing floor), and against a
% straightforward preview loop (capture, the two documented expressions, set
% CData, drawnow), each with its split into capture, image conversion and
% drawing.  Run it in a graphical Octave (or MATLAB) on the simulated sensor.
  if nargin < 1
    seconds = 10;
  end
  [d, c] = korvanel(1); %#ok<ASGLU>
  drawing = draw_only_loop(seconds);
  plain = straightforward_loop(seconds);
  [d, c, stats] = korvanel_preview(seconds); %#ok<ASGLU>
  close all;
  fprintf('%-26s %8s %10s %10s %10s\n', 'preview loop', 'pairs/s', 'capture', 'images', 'drawing');
  report('drawing only (floor)', drawing);
  report('straightforward', plain);
  report('korvanel_preview', stats);
  floor_rate = min(30, drawing.fps);
  fprintf('korvanel_preview / min(30, drawing only) = %.1f / %.1f = %.2f   goal >= 0.9\n', ...
          stats.fps, floor_rate, stats.fps / floor_rate);
end

% Two ready-made images drawn in the preview's own layout (indexed single
% depth with a colour bar, uint8 colour), as fast as the host draws them.
function stats = draw_only_loop(seconds)
  figure('Name', 'drawing only', 'Position', [100 100 1300 560]);
  set(gcf, 'Colormap', [0 0 0; jet(255)]);
  depth_axes = subplot(1, 2, 1);
  depth_pane = image(ones(480, 640, 'single'), 'CDataMapping', 'direct', 'Parent', depth_axes);
  axis(depth_axes, 'image', 'off');
  colorbar(depth_axes);
  colour_axes = subplot(1, 2, 2);
  colour_pane = image(zeros(480, 640, 3, 'uint8'), 'Parent', colour_axes);
  axis(colour_axes, 'image', 'off');
  pictures = {single(1 + mod(reshape(0:640 * 480 - 1, 480, 640), 256)), ...
              uint8(repmat(mod(0:639, 256), [480 1 3]))};
  frames = 0;
  spent = 0;
  started = tic;
  while toc(started) < seconds
    x = tic;
    k = mod(frames, 2);
    set(depth_pane, 'CData', pictures{1} + k);
    set(colour_pane, 'CData', pictures{2} + uint8(k));
    drawnow;
    spent = spent + toc(x);
    frames = frames + 1;
  end
  stats = struct('fps', frames / toc(started), 'seconds', struct('capture', 0, 'images', 0, 'drawing', spent / frames));
  close(gcf);
end

function stats = straightforward_loop(seconds)
  figure('Name', 'straightforward preview');
  subplot(1, 2, 1);
  depth_pane = imagesc(zeros(480, 640), [0 4095]);
  axis image off;
  colorbar;
  subplot(1, 2, 2);
  colour_pane = image(zeros(480, 640, 3, 'uint8'));
  axis image off;
  spent = zeros(1, 3);
  frames = 0;
  started = tic;
  while toc(started) < seconds
    x = tic; [d, c] = korvanel(2); spent(1) = spent(1) + toc(x);
    x = tic;
    depth_image = reshape(d, 640, 480).';
    colour_image = uint8(permute(reshape(c, 3, 640, 480), [3 2 1]));
    spent(2) = spent(2) + toc(x);
    x = tic;
    set(depth_pane, 'CData', depth_image);
    set(colour_pane, 'CData', colour_image);
    drawnow;
    spent(3) = spent(3) + toc(x);
    frames = frames + 1;
  end
  per_frame = spent / frames;
  stats = struct('fps', frames / toc(started), 'seconds', ...
                 struct('capture', per_frame(1), 'images', per_frame(2), 'drawing', per_frame(3)));
  close(gcf);
end

function report(name, stats)
  s = stats.seconds;
  fprintf('%-26s %8.1f %8.1f ms %7.1f ms %7.1f ms\n', name, stats.fps, ...
          1000 * s.capture, 1000 * s.images, 1000 * s.drawing);
end
