function failures = test_shared_cases(table_path, recording_frames)
% TEST_SHARED_CASES  Runs the shared gateway case table, in order, on the
% korvanel module on the path, as a MATLAB user would call it.  With
% recording_frames, the sensor is fakenect replaying a recording of that
% many frame pairs.
  if nargin > 1
    folder = tempname();
    write_fakenect_recording(folder, str2double(recording_frames));
    setenv('FAKENECT_PATH', folder);
    cleanup = onCleanup(@() confirm_recursive_rmdir(false) + rmdir(folder, 's'));
  end
  rows = read_case_table(table_path);
  failures = 0;
  initialised = false;
  for i = 1:numel(rows)
    row = rows{i};
    [name, nlhs, expectation] = deal(row{1}, str2double(row{2}), row{3});
    inputs = {};
    if ~strcmp(row{4}, '-')
      inputs = cellfun(@eval, row(4:end), 'UniformOutput', false);
    end
    [outputs, identifier, seconds] = call_korvanel(nlhs, inputs);
    problems = {};
    if strncmp(expectation, 'Korvanel:', 9)
      if ~strcmp(identifier, expectation)
        problems{end + 1} = sprintf('raised "%s" instead of %s', identifier, expectation);
      end
    elseif ~isempty(identifier)
      problems{end + 1} = sprintf('unexpected error %s', identifier);
    else
      expect_zeros = ~(strcmp(expectation, 'capture') && initialised);
      problems = check_frame_pair(outputs{1}, outputs{2}, expect_zeros);
      if strcmp(expectation, 'initialise')
        initialised = true;
        if ~mislocked('korvanel')
          problems{end + 1} = 'module not locked after initialising';
        end
      end
    end
    if seconds > 5
      problems{end + 1} = sprintf('call took %.1f s', seconds);
    end
    for p = 1:numel(problems)
      fprintf('FAIL %s: %s\n', name, problems{p});
    end
    failures = failures + ~isempty(problems);
  end
  fprintf('%d passed, %d failed\n', numel(rows) - failures, failures);
end
