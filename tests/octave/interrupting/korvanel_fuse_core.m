function varargout = korvanel_fuse_core(varargin)
% KORVANEL_FUSE_CORE  A test stand-in in front of the fusion's core (copied
% beside it as korvanel_fuse_core_real.mex) that stops korvanel_fuse where
% a Ctrl-C or a core short of memory would.  Every call goes to the real
% core, but
%   korvanel_fuse_core('stop', {kind, n, when; ...})
% arms it: the n-th call of KIND counted from then raises an error, WHEN
% 'after' the real call returned (its outputs lost, as when Ctrl-C lands
% as the core gives them back), or 'instead' of it, as the core does when
% memory is short ('out of memory for the mesh': nothing changed).  Kinds:
% start, frame, send, take, record, mesh (either meshing form), free and
% clear.
% korvanel_fuse_core('stop', {}) disarms it.
  persistent plan counts
  if ischar(varargin{1})
    plan = varargin{2};
    counts = struct('start', 0, 'frame', 0, 'send', 0, 'take', 0, 'record', 0, 'mesh', 0, 'free', 0, 'clear', 0);
    return;
  end
  kind = kind_of(varargin);
  stop = [];
  if ~isempty(plan)
    counts.(kind) = counts.(kind) + 1;
    stop = find(strcmp(plan(:, 1), kind) & [plan{:, 2}].' == counts.(kind), 1);
  end
  if ~isempty(stop) && strcmp(plan{stop, 3}, 'instead')
    error('Korvanel:fuse', 'out of memory for the mesh');
  end
  [varargout{1:nargout}] = korvanel_fuse_core_real(varargin{:});
  if ~isempty(stop)
    error('Korvanel:interrupted', 'stopped after the %d-th %s, as by Ctrl-C', counts.(kind), kind);
  end
end

function kind = kind_of(inputs)
  kind = 'frame';
  if numel(inputs) == 1
    kinds = {'clear', 'mesh', 'start'};
    kind = kinds{1 + ~isempty(inputs{1}) + (numel(inputs{1}) > 3)};
  elseif numel(inputs) == 2 && isempty(inputs{2})
    kind = 'free';
  elseif numel(inputs) == 2
    kinds = {'record', 'mesh', 'take'};
    kind = kinds{inputs{2} + 2};
  elseif numel(inputs) == 5
    kind = 'send';
  end
end
