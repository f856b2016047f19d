function failures = report_checks(checks)
% REPORT_CHECKS  Prints each failed check of an N x 2 cell {name, passed}
% and the tally; returns the number failed.
  failures = 0;
  for i = 1:size(checks, 1)
    if ~checks{i, 2}
      fprintf('FAIL %s\n', checks{i, 1});
      failures = failures + 1;
    end
  end
  fprintf('%d passed, %d failed\n', size(checks, 1) - failures, failures);
end
