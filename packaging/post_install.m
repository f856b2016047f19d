function post_install(desc)
% POST_INSTALL  Runs after pkg install has built and copied the package:
% says which sensor runtime it built (src/Makefile; KORVANEL_RUNTIME
% chooses), and puts the help files beside the modules, where Octave looks
% for a compiled function's help (pkg puts .m files and modules in two
% folders).
  runtime = strtrim(fileread(fullfile('src', 'RUNTIME')));
  arch = [__octave_config_info__('canonical_host_type'), '-', __octave_config_info__('api_version')];
  module_dir = fullfile(desc.archprefix, arch);
  if ~exist(fullfile(module_dir, 'korvanel.mex'), 'file')
    error('korvanel: the module was not installed in %s', module_dir);
  end
  cores = strcat('korvanel_', {'pointcloud', 'align', 'images', 'record'}, '_core.m');
  for name = [{'korvanel.m'}, cores]
    copyfile(fullfile(desc.dir, name{1}), module_dir);
  end
  fprintf('korvanel %s: built for %s\n', desc.version, runtime);
end
