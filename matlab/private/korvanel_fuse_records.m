function varargout = korvanel_fuse_records(action, varargin)
%KORVANEL_FUSE_RECORDS The record korvanel_fuse keeps of a fusion, f, and
%   the model made of it:
%     f = korvanel_fuse_records('new', id, poses, file)   the record of a
%               fusion just started (ID its core's handle; POSES those
%               given, or 0 rows; FILE the file they were read from, to be
%               taken by time, or '' to take them in order)
%     ok = korvanel_fuse_records('valid', f)        whether f has the form
%               'new' gives (what its id names, the core checks)
%     [given, stamp] = korvanel_fuse_records('given', f, stamp, ahead)
%               the pose given for the pair AHEAD after the next ([] where
%               poses are not given) and the stamp of its row: its time
%               where a pose is given in order, else STAMP (the pair's,
%               which a file's poses are looked up by)
%     f = korvanel_fuse_records('add', f, stamp, pose, lost, volume)
%               what the core made of the next pair, into f: its row (or
%               its number among those lost, and LOST, the core's code of
%               why, in f.why), and a warning the first time the volume's
%               box or budget left readings out
%     words = korvanel_fuse_records('why', codes)
%               the words for the core's codes of why pairs were lost (a
%               cell, one a code), the table the help gives
%     model = korvanel_fuse_records('model', f, mesh, missed, views)
%               the model: MESH the core's {vertices, faces, colours,
%               seconds, volume}, with f's trajectory, lost, why and
%               relocalised
  switch action
    case 'new'
      [id, poses, file] = varargin{:};
      varargout{1} = struct('id', id, 'served', 0, 'trajectory', zeros(0, 8), 'lost', zeros(1, 0), ...
                            'why', zeros(1, 0), 'relocalised', zeros(1, 0), 'poses', poses, 'posesFile', file, ...
                            'full', false, ...
                            'outside', 0);
    case 'valid'
      varargout{1} = valid(varargin{1});
    case 'given'
      [varargout{1:2}] = given_pose(varargin{:});
    case 'add'
      varargout{1} = add_pair(varargin{:});
    case 'why'
      varargout{1} = why_words(varargin{1});
    case 'model'
      varargout{1} = model_of(varargin{:});
  end
end

% The core's codes of why a pair was lost, in order from 1; 0 for a pair
% lost before the scan was saved and resumed, whose reason the file does
% not keep.
function words = why_words(codes)
  table = {'lost before the save', 'too few readings', 'too little matched', 'too far from the last pose', ...
           'did not agree', 'found again, not yet confirmed'};
  words = table(codes + 1);
end

function ok = valid(f)
  fields = {'id', 'served', 'trajectory', 'lost', 'why', 'relocalised', 'poses', 'posesFile', 'full', 'outside'};
  ok = isstruct(f) && isscalar(f) && all(isfield(f, fields)) && isnumeric(f.id) && isreal(f.id) && ...
       numel(f.id) == 2 && isnumeric(f.served) && isscalar(f.served) && isnumeric(f.trajectory) && ...
       size(f.trajectory, 2) == 8 && isnumeric(f.lost) && isnumeric(f.why) && ...
       isequal(size(f.why), size(f.lost)) && isnumeric(f.poses) && ...
       (isempty(f.poses) || size(f.poses, 2) == 8) && ischar(f.posesFile) && islogical(f.full) && ...
       isscalar(f.full) && ...
       isnumeric(f.relocalised) && isnumeric(f.outside) && isscalar(f.outside);
end

function [given, stamp] = given_pose(f, stamp, ahead)
  given = [];
  row = f.served + 1 + ahead;
  if ~isempty(f.posesFile)
    given = korvanel_fuse_pose_at(f.poses, stamp, f.posesFile);
  elseif ~isempty(f.poses)
    if row > size(f.poses, 1)
      error('Korvanel:fuse', 'the poses given are used up: %d rows for more frame pairs.', size(f.poses, 1));
    end
    given = f.poses(row, 2:8);
    stamp = f.poses(row, 1);
  end
end

function f = add_pair(f, stamp, pose, lost, volume)
  row = f.served + 1;
  f.served = row;
  if lost
    f.lost(end + 1) = row;
    f.why(end + 1) = lost;
  else
    % Fusing again after a pair lost, once the model had started.
    if ~isempty(f.lost) && f.lost(end) == row - 1 && ~isempty(f.trajectory)
      f.relocalised(end + 1) = row;
    end
    f.trajectory(end + 1, :) = [stamp, pose];
  end
  if volume(2) > 0 && f.outside == 0
    warning('Korvanel:fuseOutside', ['korvanel_fuse: readings fell outside the volume''s box and are not ' ...
            'fused (a larger size, another origin, or no size at all, hold them).']);
  end
  f.outside = volume(2);
  if volume(1) && ~f.full
    warning('Korvanel:fuseFull', ['korvanel_fuse: the volume''s memory is spent; surfaces seen beyond the ' ...
            'blocks made are not fused (larger voxels, or a smaller volume, hold more).']);
    f.full = true;
  end
end

function model = model_of(f, mesh, missed, views)
  [vertices, faces, colours, seconds, volume] = mesh{:};
  model = struct('vertices', vertices, 'faces', faces, 'colours', colours, 'trajectory', f.trajectory, ...
                 'lost', f.lost, 'why', {why_words(f.why)}, 'relocalised', f.relocalised, ...
                 'full', volume(1) ~= 0, 'outside', volume(2), ...
                 'seconds', struct('tracking', seconds(1), 'fusing', seconds(2)), 'missed', missed, 'views', views);
end
