function folder = korvanel_prepare_recording(folder, calibration, rows_read, identifier, extra)
%KORVANEL_PREPARE_RECORDING The empty recording korvanel_record and
%   korvanel_synthetic_room write into: its folders, index headers,
%   intrinsics and calibration (with ROWS_READ, the seconds the frames'
%   rows take to read, as calibration.json's rowsRead; and the files EXTRA
%   names, {name, text} a row, where given), or IDENTIFIER raised before anything is
%   captured, leaving nothing the call made (and removing nothing it did
%   not make).  The image folder rgb/ is made exclusively: of two calls
%   into one folder, new or empty, one makes it and the other is refused.
%   Returns the folder as it was used (~ expanded in Octave).
  if exist('OCTAVE_VERSION', 'builtin')
    folder = tilde_expand(folder);
  end
  made = {};  % what this call made, to remove should it fail
  kind = korvanel_path_kind(folder);
  if strcmp(kind, 'file')
    error(identifier, 'cannot record into %s: it is a file, not a folder.', folder);
  elseif ~strcmp(kind, 'folder')
    made = make_folders(folder, identifier);
  end
  try
    listed = dir(folder);
    if numel(listed) > 2
      error(identifier, 'cannot record into %s: it is not empty (record into a new or empty folder).', folder);
    end
    subs = {'rgb', 'depth', 'sensor-depth'};
    for k = 1:numel(subs)
      sub = fullfile(folder, subs{k});
      [ok, message] = mkdir(sub);
      if ~ok
        % The system's own word: permission denied, a read-only file
        % system, no space...
        error(identifier, 'cannot record into %s: cannot make %s: %s', folder, subs{k}, message);
      elseif ~isempty(message)
        % mkdir says so when the folder was there already: another
        % recording has claimed this one.
        error(identifier, 'cannot record into %s: %s was made by another call (is another recording writing into it?)', ...
              folder, subs{k});
      end
      made{end + 1} = sub; %#ok<AGROW>
    end
    c = calibration.colour;
    d = calibration.depth;
    files = { ...
      'rgb.txt', sprintf('# colour images\n# recorded by korvanel_record\n# timestamp filename\n'); ...
      'depth.txt', sprintf('# depth maps, aligned to the colour images, 5000 units per metre\n# recorded by korvanel_record\n# timestamp filename\n'); ...
      'associations.txt', ''; ...
      'camera_intrinsic.json', sprintf(['{\n  "width": 640,\n  "height": 480,\n' ...
                                        '  "intrinsic_matrix": [%.15g, 0, 0, 0, %.15g, 0, %.15g, %.15g, 1]\n}\n'], ...
                                       c.fx, c.fy, c.cx, c.cy); ...
      'calibration.json', sprintf(['{\n  "depth": {"fx": %.15g, "fy": %.15g, "cx": %.15g, "cy": %.15g},\n' ...
                                   '  "colour": {"fx": %.15g, "fy": %.15g, "cx": %.15g, "cy": %.15g},\n' ...
                                   '  "rotation": [[%.15g, %.15g, %.15g], [%.15g, %.15g, %.15g], [%.15g, %.15g, %.15g]],\n' ...
                                   '  "translation": [%.15g, %.15g, %.15g],\n' ...
                                   '  "rowsRead": %.15g,\n' ...
                                   '  "convention": "a depth-camera point p (metres) is at rotation * p + translation ' ...
                                   'in the colour camera; each frame''s rows read top to bottom over rowsRead seconds"\n}\n'], ...
                                  d.fx, d.fy, d.cx, d.cy, c.fx, c.fy, c.cx, c.cy, calibration.rotation.', ...
                                  calibration.translation, rows_read)};
    if nargin > 4
      files = [files; extra];
    end
    for k = 1:size(files, 1)
      name = fullfile(folder, files{k, 1});
      try
        korvanel_write_file(name, {files{k, 2}}, identifier);
      catch failure
        error(identifier, 'cannot record into %s: %s', folder, failure.message);
      end
      made{end + 1} = name; %#ok<AGROW>
    end
  catch failure
    % Files first, then the folders, the deepest first.
    for k = numel(made):-1:1
      if strcmp(korvanel_path_kind(made{k}), 'folder')
        % Quietly left where another call has written into it since.
        [removed, message] = rmdir(made{k}); %#ok<ASGLU>
      else
        korvanel_file('remove', made{k});
      end
    end
    rethrow(failure);
  end
end

% Makes FOLDER and each missing folder above it, the outermost first, one
% at a time (Octave's mkdir makes the missing ones by recursion, which a
% path some 250 folders deep exhausts), and returns those this call made,
% the outermost first.  A folder another call made meanwhile is its own,
% not this call's.
function made = make_folders(folder, identifier)
  missing = {};
  at = strip_separators(folder);
  while ~isempty(at)
    kind = korvanel_path_kind(at);
    if strcmp(kind, 'folder')
      break;
    elseif strcmp(kind, 'file')
      error(identifier, 'cannot record into %s: %s is a file, not a folder.', folder, at);
    end
    missing{end + 1} = at; %#ok<AGROW>
    above = strip_separators(fileparts(at));
    if strcmp(above, at)
      break;
    end
    at = above;
  end
  made = {};
  for k = numel(missing):-1:1
    [ok, message] = mkdir(missing{k});
    if ~ok
      for j = numel(made):-1:1
        [removed, unused] = rmdir(made{j}); %#ok<ASGLU>
      end
      error(identifier, 'cannot record into %s: cannot make %s: %s', folder, missing{k}, message);
    end
    % mkdir says so when the folder was there: another call made it since
    % it was looked at (two recordings started into one new folder).
    if isempty(message)
      made{end + 1} = missing{k}; %#ok<AGROW>
    end
  end
end

% A path without the separators at its end, but for a root ('/', 'C:\').
function path = strip_separators(path)
  separators = '/';
  if ispc()
    separators = '/\';
  end
  while numel(path) > 1 && any(path(end) == separators) && ~(numel(path) == 3 && path(2) == ':')
    path = path(1:end - 1);
  end
end
