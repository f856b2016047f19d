function poses = korvanel_read_poses(name, identifier)
%KORVANEL_READ_POSES The rows of a trajectory file in TUM's form
%   (timestamp tx ty tz qx qy qz qw a line; lines starting with # are
%   comments; values apart by spaces, tabs or commas; CRLF or LF), K x 8 in
%   the file's order, or IDENTIFIER raised naming the file and the first
%   line that is not such a row.  The file is read as bytes and split by
%   hand: its name reaches only fopen, and its text no pattern matcher.
  fid = fopen(name, 'r');
  if fid < 0
    error(identifier, 'cannot open the trajectory file %s.', name);
  end
  text = fread(fid, Inf, 'uint8=>char').';
  fclose(fid);
  lf = char(10);
  text(text == ',' | text == char(9) | text == char(13)) = ' ';
  if isempty(text) || text(end) ~= lf
    text = [text lf];
  end
  % Each character's line, and whether it is a line's first.
  ends = find(text == lf);
  line_of = cumsum([1, text(1:end - 1) == lf]);
  starts = [1, ends(1:end - 1) + 1];
  comment = text(starts) == '#';
  text = text(~comment(line_of));
  line_of = line_of(~comment(line_of));
  % Values per line: a value starts where a non-space follows a space or a
  % line's start.
  blank = text == ' ' | text == lf;
  begins = ~blank & [true, blank(1:end - 1)];
  counts = accumarray(line_of(begins).', 1, [numel(starts), 1]);
  bad = find(counts ~= 0 & counts ~= 8, 1);
  if ~isempty(bad)
    error(identifier, 'line %d of %s has %d values, not 8 (timestamp tx ty tz qx qy qz qw).', ...
          bad, name, counts(bad));
  end
  values = sscanf(text, '%f');
  if numel(values) ~= 8 * nnz(counts)
    error(identifier, '%s holds something that is not a number.', name);
  end
  poses = reshape(values, 8, []).';
end
