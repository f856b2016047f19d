function capture_bench(calls)
% CAPTURE_BENCH  A capture call of the module (frames always ready) against
% the host's floor (a module that only creates the two outputs), the same
% conversion written in vectorised Octave against the module, the
% process's memory across 1000 capture calls, and korvanel_frame_info
% after each capture against the capture itself.  All in this one process.
  if nargin < 1
    calls = 2000;
  end
  [d, c] = korvanel(1);
  for i = 1:50  % warm-up: the allocator and the caches settle
    [d, c] = korvanel(2);
    [fd, fc] = korvanel_floor(2);
    [fd, fc] = korvanel_floor_write(2);
  end

  % Side by side, call by call, so both see the same machine state.
  capture = zeros(1, calls);
  floor_time = zeros(1, calls);
  write_time = zeros(1, calls);
  info_time = zeros(1, calls);
  core_time = zeros(1, calls);
  for i = 1:calls
    t = tic; [d, c] = korvanel(2); capture(i) = toc(t);
    t = tic; info = korvanel_frame_info(); info_time(i) = toc(t);
    [d, c] = korvanel(2);
    t = tic; numbers = korvanel_frameinfo_core(); core_time(i) = toc(t);
    t = tic; [fd, fc] = korvanel_floor(2); floor_time(i) = toc(t);
    t = tic; [fd, fc] = korvanel_floor_write(2); write_time(i) = toc(t);
  end
  if info.depth.frame < calls || info.depth.dropped ~= 0 || numbers(12) ~= info.depth.frame + 1
    error('capture_bench:frameInfo', 'korvanel_frame_info does not follow the captures');
  end

  % What a user would write without the module, on the raw frame bytes.
  [raw_depth, raw_colour] = ready_frame_bytes();
  [od, oc] = octave_conversion(raw_depth, raw_colour);
  if ~isequal(od, d) || ~isequal(oc, c)
    error('capture_bench:mismatch', 'the Octave conversion does not give what the module gives');
  end
  octave_calls = max(20, round(calls / 10));
  octave_time = zeros(1, octave_calls);
  for i = 1:octave_calls
    t = tic; [od, oc] = octave_conversion(raw_depth, raw_colour); octave_time(i) = toc(t);
  end

  floor_before = memory_kib();
  for i = 1:1000
    [fd, fc] = korvanel_floor(2);
  end
  floor_after = memory_kib();
  before = memory_kib();
  for i = 1:1000
    [d, c] = korvanel(2);
  end
  after = memory_kib();

  output_mb = (numel(d) + numel(c)) * 8 / 1e6;
  report('mode-2 capture call (frames ready)', capture, output_mb);
  report('floor: create the two outputs only', floor_time, output_mb);
  report('floor + memset of both outputs', write_time, output_mb);
  report('vectorised Octave conversion', octave_time, output_mb);
  fprintf('3. capture call / host floor                      %6.2f  (goal <= 1.10)\n', ...
          median(capture) / median(floor_time));
  fprintf('   (floor + memset) / host floor, for reference    %6.2f\n', median(write_time) / median(floor_time));
  fprintf('   capture call / (floor + memset)                 %6.2f\n', median(capture) / median(write_time));
  % The host's own cost of creating the outputs is in both; the module's
  % share is what it adds to it.
  fprintf('4. Octave conversion / module''s share (capture - floor) %6.1f  (goal >= 10)\n', ...
          median(octave_time) / max(median(capture) - median(floor_time), 1e-9));
  fprintf('   Octave conversion / capture call, for reference %6.1f\n', median(octave_time) / median(capture));
  % Right after a capture the host's caches hold its 10 MB of output: any
  % call then costs more than in a loop of its own, the bare core's too.
  report('korvanel_frame_info after a capture', info_time, 0);
  report('its compiled core alone after a capture', core_time, 0);
  fprintf('5. korvanel_frame_info / capture call (frames ready) %6.4f  (goal < 0.01)\n', ...
          median(info_time) / median(capture));
  fprintf('   korvanel_frame_info / a 30 Hz frame period        %6.4f\n', median(info_time) * 30);
  fprintf('   core alone / capture call, the host''s floor       %6.4f\n', median(core_time) / median(capture));
  memory_line('1000 floor calls', floor_before, floor_after);
  memory_line('1000 capture calls', before, after);
end

function memory_line(label, before, after)
  fprintf('memory over %-18s resident %d -> %d KiB (%+d KiB), peak %d -> %d KiB (%+d KiB)\n', ...
          [label ':'], before.rss, after.rss, after.rss - before.rss, before.peak, after.peak, ...
          after.peak - before.peak);
end

function report(label, seconds, output_mb)
  m = median(seconds);
  fprintf('%-40s median %8.1f us  %8.0f calls/s  %8.0f MB/s\n', label, 1e6 * m, 1 / m, output_mb / m);
end

function [depth_bytes, colour_bytes] = ready_frame_bytes()
% The benchmark runtime's frame: depth pixel k = 40503 k mod 2^16, colour
% byte b = 7 b mod 2^8, as raw little-endian bytes.
  k = uint32(0:640 * 480 - 1);
  depth_bytes = typecast(uint16(mod(double(k) * 40503, 65536)), 'uint8');
  colour_bytes = uint8(mod((0:640 * 480 * 4 - 1) * 7, 256));
end

function [depth, colour] = octave_conversion(depth_bytes, colour_bytes)
  depth = reshape(double(bitand(typecast(depth_bytes, 'uint16'), uint16(4095))), 480, 640);
  pixels = reshape(colour_bytes, 4, []);
  colour = reshape(double(pixels([3 2 1], :)), 480, 640, 3);
end

function m = memory_kib()
% Resident and peak resident memory of this process, from /proc (Linux).
  text = fileread('/proc/self/status');
  m.rss = sscanf(regexp(text, 'VmRSS:\s*\d+', 'match', 'once'), 'VmRSS: %d');
  m.peak = sscanf(regexp(text, 'VmHWM:\s*\d+', 'match', 'once'), 'VmHWM: %d');
end
