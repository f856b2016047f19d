function pose = korvanel_fuse_pose_at(poses, stamp, file)
%KORVANEL_FUSE_POSE_AT The pose at time STAMP of the trajectory POSES (K x 8
%   rows by time, quaternions of unit length, read from FILE): the row at
%   STAMP itself, else one between the rows just before and just after it,
%   each no more than 20 ms from it (TUM's own association tolerance):
%   linear in translation, slerp in rotation.  A 1 x 7 row, tx ty tz qx qy
%   qz qw; Korvanel:fuse names the pair's time where the trajectory does
%   not reach it.
  within = 0.02;
  after = find(poses(:, 1) >= stamp, 1);
  if ~isempty(after) && poses(after, 1) == stamp
    pose = poses(after, 2:8);
    return;
  end
  if isempty(after) || after == 1 || stamp - poses(after - 1, 1) > within || poses(after, 1) - stamp > within
    error('Korvanel:fuse', ['the poses'' file %s has no pose for the pair at %.6f: it needs rows within 20 ms ' ...
          'before and after it (the file spans %.6f to %.6f).'], file, stamp, poses(1, 1), poses(end, 1));
  end
  a = poses(after - 1, :);
  b = poses(after, :);
  w = (stamp - a(1)) / (b(1) - a(1));
  pose = [(1 - w) * a(2:4) + w * b(2:4), slerp(a(5:8), b(5:8), w)];
end

% The rotation W of the way from unit quaternion P to Q, the shorter way
% round; nearly equal ones (where the sine's division would lose the
% digits) blended linearly.
function q = slerp(p, q, w)
  cosine = sum(p .* q);
  if cosine < 0
    q = -q;
    cosine = -cosine;
  end
  if cosine > 1 - 1e-9
    q = (1 - w) * p + w * q;
  else
    angle = acos(cosine);
    q = (sin((1 - w) * angle) * p + sin(w * angle) * q) / sin(angle);
  end
  q = q / sqrt(sum(q .^ 2));
end
