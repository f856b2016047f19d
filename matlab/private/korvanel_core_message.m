function message = korvanel_core_message(failure, core)
%KORVANEL_CORE_MESSAGE The message of an error a compiled core raised,
%   without the core's name that Octave puts before a module's message.
  message = failure.message;
  prefix = [core ': '];
  if strncmp(message, prefix, numel(prefix))
    message = message(numel(prefix) + 1:end);
  end
end
