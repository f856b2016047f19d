% FIT_PLANE  The least-squares plane through POINTS (N x 3): unit normal
% (pointing up or away from the camera), offset along it and the spread of
% the points about it.
function [normal, offset, spread] = fit_plane(points)
  centre = mean(points);
  [~, ~, basis] = svd(points - centre, 0);
  normal = basis(:, 3);
  if normal(2) < 0 && abs(normal(2)) > abs(normal(3))
    normal = -normal;
  elseif abs(normal(3)) >= abs(normal(2)) && normal(3) < 0
    normal = -normal;
  end
  offset = centre * normal;
  spread = std(points * normal - offset);
end
