function preview_bench(seconds)
% PREVIEW_BENCH  Frame pairs per second of korvanel_preview against a
% straightforward preview loop (capture, the two documented expressions,
% set CData, drawnow), each with its split into capture, image conversion
% and drawing; then korvanel_images against the documented expressions.
% Run it in a graphical Octave (or MATLAB) on the simulated sensor.
  if nargin < 1
    seconds = 10;
  end
  [d, c] = korvanel(1); %#ok<ASGLU>
  plain = straightforward_loop(seconds);
  [d, c, stats] = korvanel_preview(seconds); %#ok<ASGLU>
  close all;
  fprintf('%-26s %8s %10s %10s %10s\n', 'preview loop', 'pairs/s', 'capture', 'images', 'drawing');
  report('straightforward', plain);
  report('korvanel_preview', stats);
  fprintf('goal: korvanel_preview >= 25 frame pairs/s (the sensor gives 30)\n\n');

  [d, c] = korvanel(2);
  calls = 200;
  t = zeros(calls, 4);
  for i = 1:calls  % interleaved, so that all see the same machine state
    x = tic; di = reshape(d, 640, 480).'; t(i, 1) = toc(x); %#ok<NASGU>
    x = tic; ci = permute(reshape(c, 3, 640, 480), [3 2 1]); t(i, 2) = toc(x); %#ok<NASGU>
    x = tic; ci = uint8(permute(reshape(c, 3, 640, 480), [3 2 1])); t(i, 3) = toc(x); %#ok<NASGU>
    x = tic; [di, ci] = korvanel_images(d, c); t(i, 4) = toc(x); %#ok<ASGLU>
  end
  m = 1000 * median(t);
  fprintf('korvanel_images (uint8 colour)                    %6.2f ms\n', m(4));
  fprintf('documented expressions (double colour)            %6.2f ms  ratio %.2f\n', m(1) + m(2), (m(1) + m(2)) / m(4));
  fprintf('documented expressions with uint8(...) (same out) %6.2f ms  ratio %.2f\n', m(1) + m(3), (m(1) + m(3)) / m(4));
  fprintf('goal: ratio >= 1 (korvanel_images at least as fast)\n');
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
