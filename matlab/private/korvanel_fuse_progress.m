function p = korvanel_fuse_progress(action, p, text)
%KORVANEL_FUSE_PROGRESS The one call's progress line in the command window.
%     p = korvanel_fuse_progress('start')        none shown yet
%     p = korvanel_fuse_progress('show', p, text) 'korvanel_fuse: TEXT', over
%                 the line shown before it on a terminal (and in MATLAB's
%                 desktop), else as a line of its own, so that output
%                 written to a pipe or a file reads as lines
%     p = korvanel_fuse_progress('end', p)        the line shown ended
%   Each is flushed at once where the host buffers its output (Octave).
  switch action
    case 'start'
      p = struct('terminal', on_terminal(), 'shown', '');
    case 'show'
      text = ['korvanel_fuse: ' text];
      if p.terminal
        fprintf('%s%s', repmat(sprintf('\b'), 1, numel(p.shown)), text);
        p.shown = text;
      else
        fprintf('%s\n', text);
      end
      flush_output();
    case 'end'
      if ~isempty(p.shown)
        fprintf('\n');
        flush_output();
      end
      p.shown = '';
  end
end

% Whether the command window's output goes to a terminal, where a line can
% be written over: Octave's own window, or a character device (a terminal,
% or the null device, where nothing is read); MATLAB's desktop.
function yes = on_terminal()
  if exist('OCTAVE_VERSION', 'builtin')
    if isguirunning()
      yes = true;
      return;
    end
    [info, failed] = stat(1);  % standard output, by its descriptor
    yes = failed == 0 && S_ISCHR(info.mode);
  else
    yes = usejava('desktop');
  end
end

% Octave holds its output back until a line fills its buffer or the
% prompt returns; MATLAB writes it out as it comes.
function flush_output()
  if exist('OCTAVE_VERSION', 'builtin')
    fflush(stdout);
  end
end
