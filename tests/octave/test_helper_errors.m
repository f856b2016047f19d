function failures = test_helper_errors(table_path)
% TEST_HELPER_ERRORS  Runs the helpers' bad-call table: each row must raise
% its identifier with a message holding its word.
  rows = read_case_table(table_path);
  failures = 0;
  for i = 1:numel(rows)
    [name, helper, identifier, word] = deal(rows{i}{1:4});
    inputs = {};
    if ~strcmp(rows{i}{5}, '-')
      inputs = cellfun(@eval, rows{i}(5:end), 'UniformOutput', false);
    end
    raised = '';
    message = '';
    try
      feval(helper, inputs{:});
    catch failure
      raised = failure.identifier;
      message = failure.message;
    end
    if ~strcmp(raised, identifier) || isempty(strfind(message, word))
      fprintf('FAIL %s: raised "%s" (%s), expected %s mentioning "%s"\n', ...
              name, raised, message, identifier, word);
      failures = failures + 1;
    end
  end
  fprintf('%d passed, %d failed\n', numel(rows) - failures, failures);
end
