function failures = write_pointcloud_cases(folder)
% WRITE_POINTCLOUD_CASES  Writes the case files the Windows host of
% korvanel_pointcloud_core checks (see tests/wine/wine_pointcloud.cpp):
% the occlusion fixture with and without colour under the nominal model,
% and under a turned one, each with what the Octave code (the helpers on
% their own, no compiled core) gives for it: the point cloud and, with
% colour, the aligned and the upright images.
  if exist('korvanel_pointcloud_core', 'file') == 3
    error('korvanel_test:core', 'the reference must come from the Octave code alone');
  end
  nominal = korvanel_calibration();
  turned = nominal;
  turned.rotation = [0.9998 -0.0175 0.0052; 0.0175 0.9998 0.0010; -0.0052 -0.0009 0.99998];
  turned.translation = [-0.0251; 0.0004; -0.0012];
  [depth, colour] = pointcloud_fixture(nominal);
  write_case(fullfile(folder, 'pointcloud_nominal.bin'), depth, colour, nominal);
  write_case(fullfile(folder, 'pointcloud_no_colour.bin'), depth, [], nominal);
  write_case(fullfile(folder, 'pointcloud_turned.bin'), depth, colour, turned);
  failures = 0;
end

function write_case(path, depth, colour, c)
  [xyz, rgb, pixel, seen] = korvanel_pointcloud(depth, colour, c);
  model = model_values(c);
  % The aligned images, and the upright ones, where there is colour.
  aligned = [];
  if ~isempty(colour)
    [colour_on_depth, depth_on_colour] = korvanel_align(depth, colour, c);
    [depth_image, colour_image] = korvanel_images(depth, colour);
    aligned = [double(colour_on_depth(:)); depth_on_colour(:); depth_image(:); double(colour_image(:))];
  end
  fid = fopen(path, 'w');
  fwrite(fid, [depth(:); numel(colour); colour(:); model(:); size(xyz, 1); xyz(:); double(rgb(:)); ...
               pixel; double(seen); aligned], 'double');
  fclose(fid);
end
