function post_install(desc)
% POST_INSTALL  Says, after pkg install has built the package, which sensor
% runtime it built (see src/Makefile; KORVANEL_RUNTIME chooses).
  runtime = strtrim(fileread(fullfile('src', 'RUNTIME')));
  fprintf('korvanel %s: built for %s\n', desc.version, runtime);
end
