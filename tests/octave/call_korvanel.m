function [outputs, identifier, seconds] = call_korvanel(nlhs, inputs)
% CALL_KORVANEL  Calls korvanel with nlhs requested outputs and the given
% inputs (a cell array); returns the outputs, the error identifier ('' when
% the call succeeded) and the call's duration.
  outputs = cell(1, nlhs);
  identifier = '';
  started = tic;
  try
    if nlhs == 0
      korvanel(inputs{:});
    else
      [outputs{:}] = korvanel(inputs{:});
    end
  catch failure
    identifier = failure.identifier;
    if isempty(identifier)
      identifier = ['(no identifier) ' failure.message];
    end
  end
  seconds = toc(started);
end
