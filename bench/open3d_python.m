function python = open3d_python()
% OPEN3D_PYTHON  The command of a Python 3 that imports Open3D and NumPy,
% the peers' language: the first python3 on the path, else the system's own
% (a Debian install's python3-open3d is under it, whatever comes first on
% the path); 'python3' when neither does (the peer then says why it did
% not run).
  python = 'python3';
  candidates = {'python3', '/usr/bin/python3'};
  for k = 1:numel(candidates)
    status = system([candidates{k}, ' -c "import numpy, open3d" > /dev/null 2>&1']);
    if status == 0
      python = candidates{k};
      return;
    end
  end
end
