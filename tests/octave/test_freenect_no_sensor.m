function failures = test_freenect_no_sensor()
% TEST_FREENECT_NO_SENSOR  The libfreenect runtime with no sensor attached:
% initialising and capturing succeed with all-zero outputs and no crash.
  checks = {};
  for i = 1:2
    [d, c] = korvanel(1);
    checks(end + 1, :) = {sprintf('initialise %d returns zeros', i), isempty(check_frame_pair(d, c, true))};
    [d, c] = korvanel(2);
    checks(end + 1, :) = {sprintf('capture %d returns zeros', i), isempty(check_frame_pair(d, c, true))};
  end
  checks(end + 1, :) = {'module locked', mislocked('korvanel')};
  failures = report_checks(checks);
end
