function kind = korvanel_path_kind(name)
%KORVANEL_PATH_KIND What the file system holds at NAME: 'folder', 'file'
%   or '' (nothing, or nothing readable), asked of the file system itself,
%   never of the load path, and with calls every supported release has.
  kind = '';
  if exist('OCTAVE_VERSION', 'builtin')
    [info, err] = stat(name);
    if err == 0
      if S_ISDIR(info.mode)
        kind = 'folder';
      else
        kind = 'file';
      end
    end
    return;
  end
  if isdir(name) %#ok<ISDIR>: isfolder came after the oldest release served
    kind = 'folder';
    return;
  end
  % exist searches the load path for a bare name; an absolute one is
  % looked up on the file system alone.
  if isempty(regexp(name, '^([A-Za-z]:)?[\\/]', 'once'))
    name = fullfile(pwd, name);
  end
  if exist(name, 'file') == 2
    kind = 'file';
  end
end
