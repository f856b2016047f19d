function failures = test_mesh()
% TEST_MESH  A scan of the synthetic room written by korvanel_write_mesh in
% each format and read back by Open3D: the same vertices (as floats, in
% metres), faces, colours and normals where the format carries them; a
% glTF binary whose chunks are aligned and whose JSON is valid, with the
% true bounds; the same mesh made smaller to a tenth of its faces: no more
% than 5 % over, 95 % of the original vertices within one voxel of it (as
% Open3D measures), its colours carried, and the same bits each time;
% normals given directly written as given; a file that cannot be written
% leaves nothing behind.  Without Open3D (python3-open3d) the read-back
% checks are skipped, saying so.
  here = fileparts(mfilename('fullpath'));
  python = getenv('KORVANEL_TEST_PYTHON');
  voxel = 0.02;
  folder = tempname();
  korvanel_synthetic_room(folder, 1);
  korvanel_replay(folder, 'pace', 'fast');
  model = korvanel_fuse(30, 'voxel', voxel, 'quiet', true);
  korvanel_replay([]);
  checks = {sprintf('the scan has a mesh (%d vertices, %d faces)', size(model.vertices, 1), size(model.faces, 1)), ...
            size(model.faces, 1) > 10000};
  if isempty(python)
    fprintf('SKIP reading back with Open3D: no python3 here imports open3d (install python3-open3d)\n');
  end

  % Each format: what Open3D must find as written.  Its PLY reader keeps
  % the vertices and faces as they are; its others (Assimp's) number
  % vertices by first use, leaving out those in no face, and STL's merges
  % corners, so those are compared face by face, corner by corner.  OBJ's
  % numbers are the shortest that read back as the same float; Assimp's
  % parser, not correctly rounded, may read the float beside it.
  %        extension  indexed  colours  normals (per vertex, or each face's)  float steps off
  formats = {'.ply',  true,    true,    'vertex',                             0; ...
             '.obj',  false,   true,    'vertex',                             1; ...
             '.STL',  false,   false,   'face',                               0; ...
             '.glb',  false,   true,    'vertex',                             0};
  for k = 1:size(formats, 1)
    file = fullfile(folder, ['room' formats{k, 1}]);
    written = korvanel_write_mesh(file, model);
    if isempty(python)
      continue;
    end
    [status, output] = system(sprintf('%s %s %s %s', python, fullfile(here, 'read_mesh.py'), file, ...
                                      fullfile(folder, 'read')));
    name = formats{k, 1};
    checks(end + 1, :) = {sprintf('%s: Open3D reads it (%s)', name, strtrim(output)), status == 0}; %#ok<AGROW>
    if status ~= 0
      continue;
    end
    read = read_back(fullfile(folder, 'read'));
    xyz = double(single(written.vertices));
    corners = written.faces.';
    read_corners = read.faces.' + 1;
    checks(end + 1, :) = {sprintf('%s: as many faces (%d written, %d read)', name, size(written.faces, 1), ...
                                  size(read.faces, 1)), isequal(size(read.faces), size(written.faces))}; %#ok<AGROW>
    if ~isequal(size(read.faces), size(written.faces))
      continue;
    end
    if formats{k, 2}
      checks(end + 1, :) = {sprintf('%s: the same vertices and faces', name), ...
                            isequal(read.xyz, xyz) && isequal(read_corners, corners)}; %#ok<AGROW>
    else
      steps = abs(read.xyz(read_corners(:), :) - xyz(corners(:), :)) ./ double(eps(single(xyz(corners(:), :))));
      checks(end + 1, :) = {sprintf('%s: the same corners, face by face (within %d float steps: %g)', name, ...
                                    formats{k, 5}, max(steps(:))), max(steps(:)) <= formats{k, 5}}; %#ok<AGROW>
    end
    if formats{k, 3}
      checks(end + 1, :) = {sprintf('%s: the same colours, corner by corner', name), ...
                            ~isempty(read.rgb) && isequal(read.rgb(read_corners(:), :), ...
                                                          written.colours(corners(:), :))}; %#ok<AGROW>
    end
    if strcmp(formats{k, 4}, 'vertex')
      off = read.normals(read_corners(:), :) - double(single(written.normals(corners(:), :)));
    else
      off = read.face_normals - double(single(face_normals(written.vertices, written.faces)));
    end
    checks(end + 1, :) = {sprintf('%s: the normals written (%s)', name, formats{k, 4}), ...
                          ~isempty(off) && max(abs(off(:))) < 1e-6}; %#ok<AGROW>
  end
  if ~isempty(python)
    checks = [checks; glb_checks(python, fullfile(folder, 'room.glb'), model)];
  end

  checks = [checks; smaller_checks(python, here, folder, model, voxel)];

  % Normals given directly are written as given, scaled to unit length.
  given = repmat([0 0 -2], size(model.vertices, 1), 1);
  written = korvanel_write_mesh(fullfile(folder, 'given.ply'), model.vertices, model.faces, model.colours, given);
  checks(end + 1, :) = {'normals given: written as given, at unit length', ...
                        isequal(written.normals, repmat([0 0 -1], size(given, 1), 1))};

  % A folder as the name: Korvanel:meshFile naming it, nothing put in it.
  mkdir(fullfile(folder, 'taken.obj'));
  raised = '';
  try
    korvanel_write_mesh(fullfile(folder, 'taken.obj'), model);
  catch failure
    raised = [failure.identifier ' ' failure.message];
  end
  listed = dir(fullfile(folder, 'taken.obj'));
  checks(end + 1, :) = {sprintf('a folder as the name: Korvanel:meshFile naming it (%s)', raised), ...
                        strncmp(raised, 'Korvanel:meshFile', 17) && ~isempty(strfind(raised, 'taken.obj')) && ...
                        numel(listed) == 2};
  remove_folder(folder);
  failures = report_checks(checks);
end

% The mesh made smaller to a tenth of its faces.
function checks = smaller_checks(python, here, folder, model, voxel)
  target = round(size(model.faces, 1) / 10);
  small = korvanel_write_mesh(fullfile(folder, 'small.ply'), model, 'faces', target);
  again = korvanel_write_mesh(fullfile(folder, 'again.glb'), model, 'faces', target);
  checks = {sprintf('smaller: %d faces for %d asked (at most 5 %% over)', size(small.faces, 1), target), ...
            size(small.faces, 1) <= 1.05 * target && size(small.faces, 1) >= 0.9 * target};
  checks(end + 1, :) = {'smaller: the same mesh each time', isequal(small, again)};
  used = false(size(small.vertices, 1), 1);
  used(small.faces(:)) = true;
  checks(end + 1, :) = {'smaller: every vertex kept is in a face', all(used)};
  % Each smaller vertex's colour against the original vertices near it:
  % carried, not made up (within a tenth of the range, mostly).
  [unused, nearest] = min_distance(small.vertices(1:50:end, :), model.vertices); %#ok<ASGLU>
  off = abs(double(small.colours(1:50:end, :)) - double(model.colours(nearest, :)));
  checks(end + 1, :) = {sprintf('smaller: colours carried (median %g off the nearest original vertex''s)', ...
                                median(off(:))), median(off(:)) <= 25};
  if isempty(python)
    return;
  end
  korvanel_write_mesh(fullfile(folder, 'whole.ply'), model);
  [status, output] = system(sprintf('%s %s %s %s %s', python, fullfile(here, 'read_mesh.py'), ...
                                    fullfile(folder, 'whole.ply'), fullfile(folder, 'whole'), ...
                                    fullfile(folder, 'small.ply')));
  distance = [];
  if status == 0
    distance = read_raw(fullfile(folder, 'whole.distance'), 'double');
  end
  checks(end + 1, :) = {sprintf('smaller: %.2f %% of the original vertices within a voxel (Open3D: %s)', ...
                                100 * mean(distance <= voxel), strtrim(output)), ...
                        status == 0 && numel(distance) == size(model.vertices, 1) && mean(distance <= voxel) >= 0.95};
end

% The glTF binary's layout as its readers demand it, read here byte by byte.
function checks = glb_checks(python, file, model)
  command = ['import json, struct, sys; b = open(sys.argv[1], "rb").read(); ' ...
             'magic, version, length = struct.unpack("<III", b[:12]); ' ...
             'jl, jt = struct.unpack("<II", b[12:20]); j = json.loads(b[20:20 + jl]); ' ...
             'bl, bt = struct.unpack("<II", b[20 + jl:28 + jl]); ' ...
             'ok = magic == 0x46546C67 and version == 2 and length == len(b) and jt == 0x4E4F534A ' ...
             'and bt == 0x004E4942 and jl % 4 == 0 and bl % 4 == 0 and 28 + jl + bl == len(b) ' ...
             'and j["buffers"][0]["byteLength"] <= bl and all(v["byteOffset"] % 4 == 0 for v in j["bufferViews"]); ' ...
             'p = j["accessors"][j["meshes"][0]["primitives"][0]["attributes"]["POSITION"]]; ' ...
             'print(int(ok), *p["min"], *p["max"])'];
  [status, output] = system(sprintf('%s -c ''%s'' %s', python, command, file));
  values = sscanf(output, '%f');
  bounds = double(single([min(model.vertices, [], 1), max(model.vertices, [], 1)]));
  checks = {sprintf('.glb: valid JSON, chunks aligned, lengths that add up (%s)', strtrim(output)), ...
            status == 0 && numel(values) == 7 && values(1) == 1};
  checks(end + 1, :) = {'.glb: POSITION''s min and max are the vertices'' bounds', ...
                        numel(values) == 7 && max(abs(values(2:7).' - bounds)) < 1e-6};
end

function normals = face_normals(xyz, faces)
  a = xyz(faces(:, 1), :);
  n = cross(xyz(faces(:, 2), :) - a, xyz(faces(:, 3), :) - a, 2);
  lengths = sqrt(sum(n .^ 2, 2));
  normals = n ./ repmat(max(lengths, realmin), 1, 3);
end

% Each point's nearest vertex (brute force, in slices).
function [distance, nearest] = min_distance(points, vertices)
  distance = zeros(size(points, 1), 1);
  nearest = zeros(size(points, 1), 1);
  for k = 1:size(points, 1)
    d = sum((vertices - repmat(points(k, :), size(vertices, 1), 1)) .^ 2, 2);
    [distance(k), nearest(k)] = min(d);
  end
  distance = sqrt(distance);
end

function read = read_back(prefix)
  read.xyz = reshape(read_raw([prefix '.xyz'], 'double'), 3, []).';
  read.faces = reshape(read_raw([prefix '.faces'], 'int64=>double'), 3, []).';
  read.rgb = reshape(read_raw([prefix '.rgb'], 'uint8=>uint8'), 3, []).';
  read.normals = reshape(read_raw([prefix '.normals'], 'double'), 3, []).';
  read.face_normals = reshape(read_raw([prefix '.face_normals'], 'double'), 3, []).';
  for name = {'.xyz', '.faces', '.rgb', '.normals', '.face_normals'}
    if exist([prefix name{1}], 'file')
      delete([prefix name{1}]);
    end
  end
end

function values = read_raw(path, precision)
  values = [];
  fid = fopen(path, 'r');
  if fid < 0
    return;
  end
  values = fread(fid, Inf, precision);
  fclose(fid);
end
