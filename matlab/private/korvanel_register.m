function r = korvanel_register(depth, calibration, land)
%KORVANEL_REGISTER The Octave path of the registration that
%   korvanel_pointcloud and korvanel_align share (the compiled core does the
%   same to the bit).  From a depth output and a checked calibration:
%     r.pixel  upright linear indices of the depth pixels with a reading
%     r.z      their distance in metres; r.model the per-pixel rays
%   and, with LAND, where each lands in the colour camera:
%     r.inside  indices into pixel of the points inside the colour image
%     r.target  their colour pixel (upright linear index); r.sample the
%               index of its red sample in the colour output; r.zc their
%               distance along the colour camera's axis (metres)
%     r.nearest per colour pixel (upright), the nearest zc, 0 where none
%     r.visible for each inside point, whether no nearer surface hides it
  g = korvanel_geometry();
  r.model = camera_model(calibration, g);
  upright = reshape(depth, g.columns, g.rows).';
  r.pixel = find(upright > 0);
  r.z = upright(r.pixel) * 0.001;
  if ~land
    return;
  end
  % p' = R p + t, written per pixel as z * (R * ray) + t.
  t = calibration.translation;
  zc = r.z .* r.model.turned_z(r.pixel) + t(3);
  inverse = 1 ./ zc;
  u = round((r.z .* r.model.turned_x(r.pixel) + t(1)) .* inverse * calibration.colour.fx + calibration.colour.cx);
  v = round((r.z .* r.model.turned_y(r.pixel) + t(2)) .* inverse * calibration.colour.fy + calibration.colour.cy);
  r.inside = find(u >= 0 & u < g.columns & v >= 0 & v < g.rows & zc > 0);
  r.zc = zc(r.inside);
  r.target = v(r.inside) + g.rows * u(r.inside) + 1;
  r.sample = g.planes * (v(r.inside) * g.columns + u(r.inside)) + 1;
  % The nearest point on each colour pixel hides those more than the
  % margin behind it.
  r.nearest = accumarray(r.target, r.zc, [g.rows * g.columns, 1], @min);
  % Octave's accumarray leaves NaN, not the fill value, where @min had
  % nothing to take.
  hit = false(g.rows * g.columns, 1);
  hit(r.target) = true;
  r.nearest(~hit) = 0;
  r.visible = r.zc <= r.nearest(r.target) * g.hidden_scale + g.hidden_margin;
end

% The per-pixel rays of the depth camera and the same rays turned into the
% colour camera's axes (R * ray), kept while the calibration is the same.
function model = camera_model(calibration, g)
  persistent kept
  key = [calibration.depth.fx, calibration.depth.fy, calibration.depth.cx, calibration.depth.cy, ...
         reshape(calibration.rotation, 1, [])];
  if isempty(kept) || ~isequal(kept.key, key)
    [u, v] = meshgrid(0:g.columns - 1, 0:g.rows - 1);
    kept.key = key;
    kept.ray_x = (u - calibration.depth.cx) / calibration.depth.fx;
    kept.ray_y = (v - calibration.depth.cy) / calibration.depth.fy;
    r = calibration.rotation;
    kept.turned_x = (r(1, 1) * kept.ray_x + r(1, 2) * kept.ray_y) + r(1, 3);
    kept.turned_y = (r(2, 1) * kept.ray_x + r(2, 2) * kept.ray_y) + r(2, 3);
    kept.turned_z = (r(3, 1) * kept.ray_x + r(3, 2) * kept.ray_y) + r(3, 3);
  end
  model = kept;
end
