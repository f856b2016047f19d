function rows = read_case_table(path)
% READ_CASE_TABLE  The rows of a case table: cell array of cellstr fields;
% '#' starts a comment, blank lines are skipped.
  fid = fopen(path, 'r');
  if fid < 0
    error('korvanel_test:table', 'cannot open case table %s', path);
  end
  cleanup = onCleanup(@() fclose(fid));
  rows = {};
  line = fgetl(fid);
  while ischar(line)
    hash = find(line == '#', 1);
    if ~isempty(hash)
      line = line(1:hash - 1);
    end
    fields = strsplit(strtrim(line));
    if ~isempty(fields{1})
      rows{end + 1} = fields; %#ok<AGROW>
    end
    line = fgetl(fid);
  end
end
