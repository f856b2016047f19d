function failures = test_fuse_file(table_path)
% TEST_FUSE_FILE  Runs the hostile fusion files' cases through
% korvanel_fuse('start', 'resume', file): the sound save resumes, every
% other file is refused with Korvanel:fuseFile, its message holding the
% case's word, within a second, the process's peak memory less than 10 MB
% above where it was, and no file left open.
  bound = 1;
  most_kb = 10 * 1024;
  rows = read_case_table(table_path);
  folder = tempname();
  other = tempname();
  mkdir(folder);
  mkdir(other);
  sound = fullfile(folder, 'sound.fusion');
  fixture(sound);
  bytes = read_bytes(sound);
  % Resumed once first: what the first resume sets up for good (the
  % CRC's tables, the team's threads) is not counted against the cases.
  korvanel_fuse(korvanel_fuse('start', 'resume', sound), 'finish');
  peak = peak_kb();
  open = numel(readdir('/proc/self/fd'));
  failures = 0;
  for i = 1:numel(rows)
    name = rows{i}{1};
    change = rows{i}{2};
    word = strjoin(rows{i}(3:end), ' ');
    path = fullfile(folder, [name '.fusion']);
    make_case(change, bytes, path, fullfile(other, [name '.fusion']));
    started = tic;
    [identifier, message] = resume_failure(path);
    took = toc(started);
    if strcmp(word, '-')
      ok = isempty(identifier);
      said = sprintf('raised "%s" (%s), expected to resume', identifier, message);
    else
      ok = strcmp(identifier, 'Korvanel:fuseFile') && ~isempty(strfind(message, word));
      said = sprintf('raised "%s" (%s), expected Korvanel:fuseFile mentioning "%s"', identifier, message, word);
    end
    left = numel(readdir('/proc/self/fd')) - open;
    if ~ok || took > bound || left ~= 0
      fprintf('FAIL %s: %s, in %.2f s (at most %d), %d files left open\n', name, said, took, bound, left);
      failures = failures + 1;
    end
  end
  grown = peak_kb() - peak;
  if grown > most_kb
    fprintf('FAIL the peak memory grew by %d kB over the cases (at most %d)\n', grown, most_kb);
    failures = failures + 1;
  end
  remove_folder(folder);
  remove_folder(other);
  fprintf('%d passed, %d failed\n', numel(rows) + 1 - failures, failures);
end

% The table's fixture, saved at FILE.
function fixture(file)
  v = model_values(korvanel_calibration());
  f = korvanel_fuse('start', 'voxel', 0.08);
  [d, c] = korvanel_room_core(0, 0, v);
  f = korvanel_fuse(f, d, c);
  f = korvanel_fuse(f, zeros(size(d)), zeros(size(c)));
  for k = 1:2
    [d, c] = korvanel_room_core(k / 30, k, v);
    f = korvanel_fuse(f, d, c);
  end
  f = korvanel_fuse(f, 'save', file);
  korvanel_fuse(f, 'finish');
end

function [identifier, message] = resume_failure(path)
  identifier = '';
  message = '';
  try
    f = korvanel_fuse('start', 'resume', path);
    korvanel_fuse(f, 'finish');
  catch failure
    identifier = failure.identifier;
    message = failure.message;
  end
end

function kb = peak_kb()
  text = fileread('/proc/self/status');
  at = strfind(text, 'VmHWM:');
  kb = sscanf(text(at + 6:end), '%d', 1);
end

function bytes = read_bytes(path)
  fid = fopen(path, 'r');
  bytes = fread(fid, Inf, 'uint8=>uint8').';
  fclose(fid);
end

function write_bytes(path, bytes)
  fid = fopen(path, 'w');
  fwrite(fid, bytes, 'uint8');
  fclose(fid);
end

% A little-endian field of the header at 0-based offset AT.
function v = field(bytes, at, type)
  width = 4;
  if strcmp(type, 'uint64')
    width = 8;
  end
  v = double(typecast(bytes(at + 1:at + width), type));
end

% Where each section starts (0-based): header, state, views, records,
% blocks, end, from the header's counts (docs/fusion-file.md); each section
% but the header followed by its 4-byte CRC.
function starts = section_starts(b)
  blocks = field(b, 24, 'uint64');
  views = field(b, 40, 'uint32');
  cells = field(b, 44, 'uint32');
  rows = field(b, 56, 'uint64');
  lost = field(b, 64, 'uint64');
  relocalised = field(b, 72, 'uint64');
  state = field(b, 80, 'uint32');
  starts = [0, 128];
  starts(end + 1) = starts(end) + state + 4;
  starts(end + 1) = starts(end) + views * (96 + 8 * cells) + 4;
  starts(end + 1) = starts(end) + rows * 64 + 8 * (lost + relocalised) + 4;
  starts(end + 1) = starts(end) + blocks * 7688 + 4;
end

function at = place(b, text)
  names = {'header', 'state', 'views', 'records', 'blocks', 'end'};
  sign = find(text == '+' | text == '-', 1);
  starts = section_starts(b);
  k = str2double(text(sign + 1:end));
  if text(sign) == '-'
    k = -k;
  end
  at = starts(strcmp(names, text(1:sign - 1))) + k;
end

% The CRC-32 of the section holding 0-based offset AT (the header's own)
% made again.
function b = recheck(b, at)
  starts = section_starts(b);
  if at < 128
    b(125:128) = crc_bytes(crc32(b(1:124)));
    return;
  end
  for s = 2:numel(starts) - 1
    if at >= starts(s) && at < starts(s + 1) - 4
      b(starts(s + 1) - 3:starts(s + 1)) = crc_bytes(crc32(b(starts(s) + 1:starts(s + 1) - 4)));
    end
  end
end

function out = crc_bytes(crc)
  out = typecast(uint32(crc), 'uint8');
end

% CRC-32 as zlib's crc32 gives it.
function crc = crc32(bytes)
  persistent table
  if isempty(table)
    table = zeros(1, 256, 'uint32');
    for n = 0:255
      c = uint32(n);
      for k = 1:8
        if bitand(c, 1)
          c = bitxor(uint32(3988292384), bitshift(c, -1));
        else
          c = bitshift(c, -1);
        end
      end
      table(n + 1) = c;
    end
  end
  crc = uint32(4294967295);
  for k = 1:numel(bytes)
    crc = bitxor(table(double(bitand(bitxor(crc, uint32(bytes(k))), 255)) + 1), bitshift(crc, -8));
  end
  crc = bitxor(crc, uint32(4294967295));
end

function b = put(b, at, value, type)
  raw = typecast(cast(value, type), 'uint8');
  b(at + 1:at + numel(raw)) = raw;
end

function make_case(change, sound, path, elsewhere)
  b = sound;
  at = find(change == '@', 1);
  equals = find(change == '=', 1);
  if isempty(at) && isempty(equals)
    op = change;
  else
    op = change(1:min([at, equals]) - 1);
  end
  switch op
    case 'folder'
      mkdir(path);
      return;
    case 'fifo'
      mkfifo(path, 666);  % read as octal
      return;
    case 'link-out'
      write_bytes(elsewhere, sound);
      symlink(elsewhere, path);
      return;
    case 'missing'
      return;
    case 'sound'
    case 'pad'
      b = [b, zeros(1, str2double(change(equals + 1:end)), 'uint8')];
    otherwise
      if isempty(equals)
        where = place(b, change(at + 1:end));
        value = '';
      else
        where = place(b, change(at + 1:equals - 1));
        value = change(equals + 1:end);
      end
      switch op
        case 'cut'
          b = b(1:where);
        case 'flip'
          b(where + 1) = bitxor(b(where + 1), uint8(255));
        case {'u32', 'u64'}
          b = recheck(put(b, where, str2double(value), strrep(op, 'u', 'uint')), where);
        case 'f32'
          b = recheck(put(b, where, str2double(value), 'single'), where);
        case 'f64'
          b = recheck(put(b, where, str2double(value), 'double'), where);
        case 'count'
          parts = strsplit(value, 'x');
          v = str2double(parts{1});
          b = put(b, 16, field(b, 16, 'uint64') + (v - field(b, where, 'uint64')) * str2double(parts{2}), 'uint64');
          b = recheck(put(b, where, v, 'uint64'), where);
        otherwise
          error('korvanel_test:table', 'no change %s', change);
      end
  end
  write_bytes(path, b);
end
