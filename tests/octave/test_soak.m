function failures = test_soak(captures)
% TEST_SOAK  Many capture calls on the simulated sensor, a bad call after
% every few, every result checked; the process's resident memory at the end
% must be within 1 MiB of what it was after the warm-up.
  if nargin < 1
    captures = 10000;
  else
    captures = str2double(captures);
  end
  bad_calls = {
    {1, {2}, 'Korvanel:nlhs'}, {3, {2}, 'Korvanel:nlhs'}, {0, {1}, 'Korvanel:nlhs'}, ...
    {2, {}, 'Korvanel:nrhs'}, {2, {[]}, 'Korvanel:mode'}, {2, {'2'}, 'Korvanel:mode'}, ...
    {2, {complex(2, 0)}, 'Korvanel:mode'}, {2, {sparse(2)}, 'Korvanel:mode'}, ...
    {2, {{2}}, 'Korvanel:mode'}, {2, {struct('a', 2)}, 'Korvanel:mode'}, {2, {int32(2)}, 'Korvanel:mode'}};
  warm_up = 300;
  every = 5;
  [d, c] = korvanel(1);
  problems = 0;
  missing = 0;
  errors_raised = 0;
  baseline = 0;
  for i = 1:captures + warm_up
    if i == warm_up + 1
      baseline = resident_kib();
    end
    [d, c] = korvanel(2);
    if ~valid_outputs(d, c)
      problems = problems + 1;
      fprintf('FAIL capture %d: malformed outputs\n', i);
    elseif ~any(d(:)) || ~any(c(:))
      missing = missing + 1;
    end
    if mod(i, every) == 0
      bad = bad_calls{1 + mod(i / every, numel(bad_calls))};
      [~, identifier] = call_korvanel(bad{1}, bad{2});
      errors_raised = errors_raised + ~isempty(identifier);
      if ~strcmp(identifier, bad{3})
        problems = problems + 1;
        fprintf('FAIL bad call %d raised "%s", not %s\n', i, identifier, bad{3});
      end
    end
  end
  final = resident_kib();
  bad_total = floor((captures + warm_up) / every);
  fprintf('soak: %d capture calls (%d after a %d-call warm-up), %d without a whole frame pair; %d bad calls, %d errors raised\n', ...
          captures + warm_up, captures, warm_up, missing, bad_total, errors_raised);
  fprintf('soak: resident memory %d KiB after warm-up, %d KiB at the end (%+d KiB)\n', ...
          baseline, final, final - baseline);
  checks = {'every result well-formed and every bad call refused with its identifier', problems == 0; ...
            'nearly every capture brings a frame pair (at most 1% missing)', missing <= captures / 100; ...
            'resident memory within 1 MiB of the start after warm-up', abs(final - baseline) <= 1024};
  failures = report_checks(checks);
end

function ok = valid_outputs(d, c)
  ok = isequal(size(d), [480 640]) && isequal(size(c), [480 640 3]) && isa(d, 'double') && ...
       isa(c, 'double') && isreal(d) && isreal(c) && min(d(:)) >= 0 && max(d(:)) <= 4095 && ...
       min(c(:)) >= 0 && max(c(:)) <= 255;
  sample = [d(1:997:end), c(1:997:end)];
  ok = ok && all(sample == round(sample));
end

function kib = resident_kib()
  text = fileread('/proc/self/status');
  kib = sscanf(regexp(text, 'VmRSS:\s*\d+', 'match', 'once'), 'VmRSS: %d');
end
