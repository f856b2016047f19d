function calibration = korvanel_calibration()
%KORVANEL_CALIBRATION The sensor's nominal camera model, for korvanel_pointcloud.
%
%   calibration = korvanel_calibration() returns a struct with
%
%     depth, colour  each a struct with fx, fy, cx, cy in pixels, for
%                    zero-based pixel-centre coordinates of the upright
%                    640 x 480 image (column u, row v, see korvanel_images):
%                    pixel (u, v) looks along ((u - cx) / fx, (v - cy) / fy, 1)
%     rotation       3 x 3, and
%     translation    3 x 1, in metres: a point p in the depth camera's
%                    coordinates is at rotation * p + translation in the
%                    colour camera's
%
%   These are the sensor's nominal values: depth fx = fy = 571.26 (its
%   nominal 285.63 at 320 x 240, doubled), colour fx = fy = 531.15, both
%   centred at (319.5, 239.5); the two cameras' axes parallel, the colour
%   camera 25 mm along the depth camera's +x axis (so translation is
%   [-0.025; 0; 0]).  A real sensor differs from them by a few pixels and
%   millimetres, enough to put colour a few pixels off at object edges.
%
%   To use a calibration of your own (from a checkerboard calibration of
%   both cameras, say), edit the fields and pass the struct on:
%
%     calibration = korvanel_calibration();
%     calibration.depth.fx = 585.1;  calibration.depth.cy = 242.7;
%     calibration.translation = [-0.0251; 0.0003; 0.0012];
%     [depth, colour] = korvanel(1);
%     [depth, colour] = korvanel(2);
%     [xyz, rgb] = korvanel_pointcloud(depth, colour, calibration);
%
%   The rotation acts on column vectors (rotation * p); a calibration tool
%   that gives row vectors (p * R) gives its transpose.
%
%   While a recording is chosen for playback (korvanel_replay), it returns
%   the recording's camera model instead, which every helper then takes as
%   its default: a korvanel_record recording's calibration.json, or for
%   other folders one camera for both images (camera_intrinsic.json, else
%   fx = fy = 525, cx = 319.5, cy = 239.5) with no offset between them.
%
%   See also korvanel_pointcloud, korvanel_align, korvanel_write_ply, korvanel_replay.
  values = [];
  if exist('korvanel_replay_core', 'file') == 3
    [unused, values] = korvanel_replay_core(); %#ok<ASGLU>
  end
  if ~isempty(values)
    calibration = struct( ...
      'depth', struct('fx', values(1), 'fy', values(2), 'cx', values(3), 'cy', values(4)), ...
      'colour', struct('fx', values(5), 'fy', values(6), 'cx', values(7), 'cy', values(8)), ...
      'rotation', reshape(values(9:17), 3, 3), ...
      'translation', reshape(values(18:20), 3, 1));
    return;
  end
  calibration = struct( ...
    'depth', struct('fx', 571.26, 'fy', 571.26, 'cx', 319.5, 'cy', 239.5), ...
    'colour', struct('fx', 531.15, 'fy', 531.15, 'cx', 319.5, 'cy', 239.5), ...
    'rotation', eye(3), ...
    'translation', [-0.025; 0; 0]);
end

%!test
%! c = korvanel_calibration();
%! assert(c.depth.fx, 2 * 285.63, 1e-12);
%! assert([c.colour.cx c.colour.cy], [319.5 239.5]);
%! assert(c.rotation * [0; 0; 1] + c.translation, [-0.025; 0; 1]);
