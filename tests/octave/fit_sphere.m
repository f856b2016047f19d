% FIT_SPHERE  The least-squares sphere through POINTS (N x 3).
function [centre, radius, spread] = fit_sphere(points)
  % |p|^2 = 2 p.c + (r^2 - |c|^2), linear in c and the constant.
  a = [2 * points, ones(size(points, 1), 1)];
  solution = a \ sum(points .^ 2, 2);
  centre = solution(1:3);
  radius = sqrt(solution(4) + centre.' * centre);
  spread = std(sqrt(sum((points - centre.') .^ 2, 2)) - radius);
end
