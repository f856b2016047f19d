function varargout = korvanel_file(action, varargin)
%KORVANEL_FILE The few file operations the helpers' writers need, done so
%   that a user's file name reaches neither a shell nor a pattern matcher:
%   Octave's movefile and delete run names through the shell and glob, so
%   Octave takes its built-in mkstemp, rename, unlink and stat; MATLAB's
%   movefile and delete call the file system directly.
%
%     [fid, name] = korvanel_file('create', folder)  a new file of our own
%                   beside the target, opened for writing; in Octave created
%                   exclusively (an existing name or a symlink there is
%                   refused); fid is -1 if it cannot be made
%     message = korvanel_file('move', from, to)      renames over TO; '' if done
%     message = korvanel_file('place', from, to)     renames unless TO is taken
%                   (never replacing it: in Octave by a hard link, which
%                   the file system refuses atomically); '' if done
%     korvanel_file('remove', name)                  removes NAME if it is there
%     bytes = korvanel_file('size', name)            its size, -1 if unreadable
  octave = exist('OCTAVE_VERSION', 'builtin') ~= 0;
  switch action
    case 'create'
      folder = varargin{1};
      if isempty(folder)
        folder = '.';
      end
      if octave
        % Short, whatever the target's length, so that a name near the
        % file system's limit is not refused for the temporary one.
        [fid, name] = mkstemp(fullfile(folder, '.korvanel-XXXXXX'));
      else
        % tempname draws on no random stream of the user's.
        [unused, tag] = fileparts(tempname()); %#ok<ASGLU>
        name = fullfile(folder, ['.korvanel-' tag(max(1, end - 11):end)]);
        fid = fopen(name, 'w');
      end
      varargout = {fid, name};
    case 'move'
      [from, to] = varargin{1:2};
      if octave
        [status, message] = rename(from, to);
        if status == 0
          message = '';
        end
      else
        message = moved_message(from, to, 'f');
      end
      varargout = {message};
    case 'place'
      [from, to] = varargin{1:2};
      if octave
        [status, message] = link(from, to);
        if status == 0
          unlink(from);
          message = '';
        end
      elseif ~isempty(korvanel_path_kind(to))
        message = 'a file of that name is there already';
      else
        message = moved_message(from, to);
      end
      varargout = {message};
    case 'remove'
      name = varargin{1};
      if octave
        if numel(stat(name)) > 0
          unlink(name);
        end
      elseif strcmp(korvanel_path_kind(name), 'file')
        delete(name);
      end
    case 'size'
      fid = fopen(varargin{1}, 'r');
      bytes = -1;
      if fid >= 0
        fseek(fid, 0, 'eof');
        bytes = ftell(fid);
        fclose(fid);
      end
      varargout = {bytes};
  end
end

% MATLAB's movefile, '' when it moved, else what went wrong.
function message = moved_message(from, to, varargin)
  [moved, message] = movefile(from, to, varargin{:});
  if moved
    message = '';
  elseif isempty(message)
    message = 'the file could not be renamed into place';
  end
end
