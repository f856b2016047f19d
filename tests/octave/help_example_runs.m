function ok = help_example_runs(name)
% HELP_EXAMPLE_RUNS  Whether the example in NAME's help runs as written: the
% lines indented as code between "Example" and "See also", run together.
  lines = strsplit(help(name), sprintf('\n'));
  from = find(~cellfun(@isempty, regexp(lines, '^\s*Example')), 1);
  to = find(~cellfun(@isempty, regexp(lines, '^\s*See also')), 1);
  lines = lines(from + 1:to - 1);
  code = strjoin(lines(~cellfun(@isempty, regexp(lines, '^\s{4,}\S'))), sprintf('\n'));
  ok = true;
  try
    evalc(code);
  catch failure
    fprintf('the example of %s failed: %s\n', name, failure.message);
    ok = false;
  end
end
