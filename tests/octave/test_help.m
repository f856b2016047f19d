function failures = test_help()
% TEST_HELP  `help korvanel` shows the calling form, the modes, the layout
% expressions and the errors.
  text = help('korvanel');
  wanted = {'[depth, colour] = korvanel(1)', '[depth, colour] = korvanel(2)', ...
            'reshape(depth, 640, 480).''', 'permute(reshape(colour, 3, 640, 480), [3 2 1])', ...
            'Korvanel:nlhs', 'Korvanel:nrhs', 'Korvanel:mode', '66 milliseconds'};
  failures = 0;
  for i = 1:numel(wanted)
    if isempty(strfind(text, wanted{i}))
      fprintf('FAIL help text lacks "%s"\n', wanted{i});
      failures = failures + 1;
    end
  end
  % Where the module is missing, the help file answers every call with an
  % identified error; beside the module, the module wins.
  folder = tempname();
  mkdir(folder);
  copyfile(which('korvanel.m'), folder);
  module_dir = fileparts(which('korvanel'));
  before = cd(folder);
  rmpath(module_dir);
  identifiers = {};
  calls = {@() korvanel(1), @() korvanel()};
  for i = 1:numel(calls)
    try
      [d, c] = calls{i}(); %#ok<NASGU,ASGLU>
      identifiers{end + 1} = 'none'; %#ok<AGROW>
    catch failure
      identifiers{end + 1} = failure.identifier; %#ok<AGROW>
      message = failure.message;
    end
  end
  cd(before);
  addpath(module_dir);
  if ~all(strcmp(identifiers, 'Korvanel:notBuilt')) || isempty(strfind(message, folder))
    fprintf('FAIL without the module: raised %s (%s)\n', strjoin(identifiers, ', '), message);
    failures = failures + 1;
  end
  [d, c] = korvanel(1); %#ok<ASGLU>
  if ~isequal(size(c), [480 640 3])
    fprintf('FAIL beside the module, the help file answered\n');
    failures = failures + 1;
  end
  fprintf('%d passed, %d failed\n', numel(wanted) + 2 - failures, failures);
end
