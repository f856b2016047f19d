function korvanel_write_file(filename, parts, identifier)
%KORVANEL_WRITE_FILE Writes the byte rows of the cell PARTS (char or uint8)
%   to FILENAME, aside and then renamed into place once the file on disk has
%   every byte: a short write (a full disk, a file size limit, Ctrl-C) leaves
%   neither a partial file nor the temporary one, and an earlier FILENAME as
%   it was.  Failures raise IDENTIFIER, naming FILENAME.  With the compiled
%   korvanel_file_core the new file has the mode the umask allows, or that
%   of the file it replaces; without it (the hosts have no chmod) it is the
%   owner's alone.
  if exist('OCTAVE_VERSION', 'builtin')
    filename = tilde_expand(filename);  % as Octave's own fopen does
  end
  if exist('korvanel_file_core', 'file') == 3
    bytes = cellfun(@(part) reshape(uint8(part), 1, []), parts, 'UniformOutput', false);
    try
      korvanel_file_core(double(unicode2native(filename, 'UTF-8')), [bytes{:}]);
    catch failure
      error(identifier, 'cannot write %s: %s.', filename, korvanel_core_message(failure, 'korvanel_file_core'));
    end
    return;
  end
  kind = korvanel_path_kind(filename);
  if strcmp(kind, 'folder')
    error(identifier, 'cannot write %s: it is a folder.', filename);
  end
  % A file there that its owner protected from writing is left alone, as
  % a plain write would leave it; opening it for update changes nothing.
  if strcmp(kind, 'file')
    fid = fopen(filename, 'r+');
    if fid < 0
      error(identifier, 'cannot write %s: it is there and may not be written (write-protected?); it was left as it was.', filename);
    end
    fclose(fid);
  end
  [fid, partial] = korvanel_file('create', fileparts(filename));
  if fid < 0
    error(identifier, 'cannot write %s: cannot create a file in its folder.', filename);
  end
  % Whatever ends the write, an interrupt among them, closes the file and
  % leaves no temporary one.
  cleanup = onCleanup(@() discard(fid, partial));
  expected = 0;
  for k = 1:numel(parts)
    expected = expected + numel(parts{k});
    fwrite(fid, parts{k}, 'uint8');
  end
  fclose(fid);
  % fwrite's count and fclose's status miss a final flush that failed, so
  % the file itself is measured.
  if korvanel_file('size', partial) ~= expected
    error(identifier, 'cannot write %s: the write stopped short (disk full?); nothing was left under that name.', ...
          filename);
  end
  message = korvanel_file('move', partial, filename);
  if ~isempty(message)
    error(identifier, 'cannot write %s: %s', filename, message);
  end
end

function discard(fid, partial)
  if any(fopen('all') == fid)
    fclose(fid);
  end
  korvanel_file('remove', partial);
end
