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
  fprintf('%d passed, %d failed\n', numel(wanted) - failures, failures);
end
