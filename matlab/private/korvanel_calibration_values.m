function values = korvanel_calibration_values(c, identifier)
%KORVANEL_CALIBRATION_VALUES The calibration's 20 numbers, in the order the
%   compiled core takes them (depth fx fy cx cy, colour fx fy cx cy, rotation
%   column by column, translation), after checking that C is what
%   korvanel_calibration gives; raises IDENTIFIER saying what is wrong.
%   With no inputs, the helpers' default, on every frame: those of the
%   recording being played back (checked when it was chosen), else those of
%   the nominal calibration, checked once and kept.
  persistent nominal
  if nargin == 0
    if exist('korvanel_replay_core', 'file') == 3
      [unused, values] = korvanel_replay_core(); %#ok<ASGLU>
      if ~isempty(values)
        return;
      end
    end
    if isempty(nominal)
      nominal = korvanel_calibration_values(korvanel_calibration(), 'Korvanel:calibration');
    end
    values = nominal;
    return;
  end
  expected = ['calibration must be a struct like korvanel_calibration() returns: depth and colour ' ...
              '(structs with real, finite double fx, fy, cx, cy; fx and fy nonzero), rotation (3 x 3) and ' ...
              'translation (3 x 1), real, finite and double'];
  if ~isstruct(c) || ~isscalar(c) || ~all(isfield(c, {'depth', 'colour', 'rotation', 'translation'}))
    error(identifier, '%s.', expected);
  end
  cameras = {'depth', 'colour'};
  intrinsics = zeros(2, 4);
  for k = 1:2
    camera = c.(cameras{k});
    if ~isstruct(camera) || ~isscalar(camera) || ~all(isfield(camera, {'fx', 'fy', 'cx', 'cy'}))
      error(identifier, '%s; calibration.%s lacks a field.', expected, cameras{k});
    end
    parts = {camera.fx, camera.fy, camera.cx, camera.cy};
    % cellfun with the names of these tests runs them without a call
    % each, which the checks on every frame otherwise cost.
    values = [parts{:}];
    if ~all(cellfun('isclass', parts, 'double') & cellfun('isreal', parts) & cellfun('prodofsize', parts) == 1) || ...
       issparse(values)
      error(identifier, '%s; calibration.%s has a bad value.', expected, cameras{k});
    end
    intrinsics(k, :) = values;
    if ~all(isfinite(intrinsics(k, :))) || any(intrinsics(k, 1:2) == 0)
      error(identifier, '%s; calibration.%s has a bad value (fx and fy nonzero).', expected, cameras{k});
    end
  end
  % Single, integer or sparse values would change the arithmetic (integer
  % arithmetic rounds every step) or what the compiled core reads.
  if ~is_double_value(c.rotation) || ~has_size(c.rotation, [3 3]) || ~all(isfinite(c.rotation(:)))
    error(identifier, '%s; rotation must be a real, finite 3 x 3 double matrix, not %s.', expected, describe(c.rotation));
  end
  % A matrix that is not a rotation (all zeros, say) would put every point
  % nowhere; the digits calibration tools print keep a rotation within
  % 1e-3 of orthonormal.
  if norm(c.rotation.' * c.rotation - eye(3), 'fro') > 1e-3 || det(c.rotation) <= 0
    error(identifier, '%s; rotation must be a rotation: orthonormal (within 1e-3) with determinant +1.', expected);
  end
  if ~is_double_value(c.translation) || numel(c.translation) ~= 3 || ~all(isfinite(c.translation(:)))
    error(identifier, '%s; translation must be three real, finite doubles, not %s.', expected, describe(c.translation));
  end
  values = [intrinsics(1, :), intrinsics(2, :), reshape(c.rotation, 1, []), reshape(c.translation, 1, [])];
end

function ok = is_double_value(x)
  ok = isa(x, 'double') && isreal(x) && ~issparse(x);
end

% size(x) == shape without isequal, which costs more than the rest of the
% checks together.
function ok = has_size(x, shape)
  ok = ndims(x) == numel(shape) && all(size(x) == shape);
end

function text = describe(x)
  text = sprintf('%d x ', size(x));
  kind = class(x);
  if issparse(x)
    kind = ['sparse ' kind];
  end
  text = [text(1:end - 3) ' ' kind];
end
