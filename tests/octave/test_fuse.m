function failures = test_fuse()
% TEST_FUSE  korvanel_fuse on the synthetic room played back: the
% trajectory against the room's ground truth, the incremental form giving
% the one call's model to the bit, the ground-truth poses taken as given,
% the mesh read back by Open3D, a jump reported lost, and the real frame
% pair (holes, readings past 4 m) giving a mesh without NaN.
  python = getenv('KORVANEL_TEST_PYTHON');
  here = fileparts(mfilename('fullpath'));
  checks = {};
  folder = tempname();
  korvanel_synthetic_room(folder, 2);
  truth = load(fullfile(folder, 'groundtruth.txt'));
  volume = {'voxel', 0.02, 'size', [4.4 4.2 5.5], 'origin', [-2.2 -2.5 -1.5]};
  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(100, volume{:});
  k = size(model.trajectory, 1);
  error_m = sqrt(sum((model.trajectory(:, 2:4) - truth(1:k, 2:4)) .^ 2, 2));
  checks(end + 1, :) = {sprintf('synthetic room: %d of %d pairs fused, none lost, ATE RMSE %.4f m (at most 0.01)', ...
                                k, size(truth, 1), sqrt(mean(error_m .^ 2))), ...
                        k == size(truth, 1) && isempty(model.lost) && sqrt(mean(error_m .^ 2)) <= 0.01};
  checks(end + 1, :) = {'trajectory: the recording''s timestamps, row 1 the identity', ...
                        isequal(model.trajectory(:, 1), truth(:, 1)) && isequal(model.trajectory(1, 2:8), [0 0 0 0 0 0 1])};
  checks(end + 1, :) = {'mesh: faces index vertices, colours a row each, no NaN', ...
                        ~isempty(model.faces) && all(model.faces(:) >= 1 & model.faces(:) <= size(model.vertices, 1)) && ...
                        isa(model.colours, 'uint8') && size(model.colours, 1) == size(model.vertices, 1) && ...
                        ~any(isnan(model.vertices(:)))};

  % The same frames fed one by one.
  [d, c] = korvanel(1); %#ok<ASGLU>
  f = korvanel_fuse('start', volume{:});
  for n = 1:size(truth, 1)
    [d, c] = korvanel(2);
    f = korvanel_fuse(f, d, c);
  end
  fed = korvanel_fuse(f, 'finish');
  checks(end + 1, :) = {'incremental form: the one call''s model, bit for bit', ...
                        isequal(fed.vertices, model.vertices) && isequal(fed.faces, model.faces) && ...
                        isequal(fed.colours, model.colours) && isequal(fed.trajectory, model.trajectory)};

  given = korvanel_fuse(size(truth, 1), volume{:}, 'poses', truth);
  checks(end + 1, :) = {'poses given: the trajectory is theirs', ...
                        max(max(abs(given.trajectory - truth))) < 1e-9 && ~isempty(given.faces)};
  korvanel_replay([]);

  file = fullfile(folder, 'room.ply');
  korvanel_write_ply(file, model);
  [status, output] = system(sprintf('%s -c "import open3d as o3d, sys; m = o3d.io.read_triangle_mesh(sys.argv[1]); print(len(m.vertices), len(m.triangles), m.has_vertex_colors())" %s', ...
                                    python, file));
  counts = sscanf(output, '%d %d');
  checks(end + 1, :) = {sprintf('Open3D reads the mesh back (%s)', strtrim(output)), ...
                        status == 0 && isequal(counts(:).', [size(model.vertices, 1) size(model.faces, 1)]) && ...
                        ~isempty(strfind(output, 'True'))};

  % A jump half the path away between two frames.
  v = korvanel_calibration_values_for_test();
  f = korvanel_fuse('start', volume{:});
  [d, c] = korvanel_room_core(0, 0, v);
  f = korvanel_fuse(f, d, c);
  [d, c] = korvanel_room_core(6, 1, v);
  f = korvanel_fuse(f, d, c);
  korvanel_fuse(f, 'finish');
  checks(end + 1, :) = {sprintf('a jump is reported lost (lost: %s)', mat2str(f.lost)), ...
                        isequal(f.lost, 2) && size(f.trajectory, 1) == 1};

  % The real frame pair: holes and readings past 4 m.
  tum = replay_fixture('public');
  korvanel_replay(tum, 'pace', 'fast');
  real = korvanel_fuse(3, 'voxel', 0.01);
  korvanel_replay([]);
  checks(end + 1, :) = {sprintf('the real frame pair: %d faces, no NaN', size(real.faces, 1)), ...
                        ~isempty(real.faces) && ~any(isnan(real.vertices(:)))};
  remove_folder(tum);
  remove_folder(folder);
  failures = report_checks(checks);
end

function values = korvanel_calibration_values_for_test()
  c = korvanel_calibration();
  values = [c.depth.fx c.depth.fy c.depth.cx c.depth.cy c.colour.fx c.colour.fy c.colour.cx c.colour.cy ...
            reshape(c.rotation, 1, []) reshape(c.translation, 1, [])];
end

function remove_folder(folder)
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
