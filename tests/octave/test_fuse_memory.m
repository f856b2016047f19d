function failures = test_fuse_memory()
% TEST_FUSE_MEMORY  A 'finish' that memory cannot hold: a fusion of the
% room at 1 cm, then an address limit on this process (prlimit) leaving
% less than its mesh needs: the finish is refused, saying what the mesh
% needs, and the fusion kept; with the limit lifted the same handle
% finishes, its mesh that of the same pairs fused again.
  failures = 0;
  [status, unused] = system('prlimit --version'); %#ok<ASGLU>
  if status ~= 0
    fprintf('prlimit is not here: skipped\n');
    return;
  end
  v = model_values(korvanel_calibration());
  fusions = cell(1, 2);
  for k = 1:2
    fusions{k} = korvanel_fuse('start', 'voxel', 0.01);
    for n = 0:4
      [d, c] = korvanel_room_core(n / 10, n, v);
      fusions{k} = korvanel_fuse(fusions{k}, d, c);
    end
  end
  % Room for a little more than this process holds now, far less than the
  % mesh of five pairs (over 100 MB with the host's arrays).
  mapped = mapped_bytes();
  limit(sprintf('%d:unlimited', round(mapped + 32 * 2 ^ 20)));
  message = '';
  try
    korvanel_fuse(fusions{1}, 'finish');
  catch failure
    message = failure.message;
  end
  limit('unlimited:unlimited');
  refused = ~isempty(strfind(message, 'out of memory for the mesh (needs')) && ...
            ~isempty(strfind(message, 'the fusion is kept'));
  if ~refused
    fprintf('FAIL a finish beyond the address limit: "%s", expected the mesh refused and the fusion kept\n', message);
    failures = failures + 1;
  end
  kept = korvanel_fuse(fusions{1}, 'finish');
  again = korvanel_fuse(fusions{2}, 'finish');
  if isempty(kept.vertices) || ~isequal(kept.vertices, again.vertices) || ~isequal(kept.faces, again.faces)
    fprintf('FAIL the fusion kept: %d vertices finished again, %d from the same pairs fused again\n', ...
            size(kept.vertices, 1), size(again.vertices, 1));
    failures = failures + 1;
  end
  fprintf('%d passed, %d failed (%s)\n', 2 - failures, failures, message);
end

% The address space this process has mapped, in bytes.
function bytes = mapped_bytes()
  text = fileread('/proc/self/status');
  at = strfind(text, 'VmSize:');
  bytes = 1024 * sscanf(text(at + 7:end), '%f', 1);
end

function limit(value)
  status = system(sprintf('prlimit --pid %d --as=%s', getpid(), value));
  if status ~= 0
    error('korvanel_test:prlimit', 'prlimit --as=%s failed', value);
  end
end
