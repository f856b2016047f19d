function g = korvanel_geometry()
%KORVANEL_GEOMETRY The frame geometry the module captures at, for the helpers.
%   Fields: rows (480), columns (640), planes (3: red, green, blue) and
%   max_depth (4095 mm, the largest reading the module gives).
  g = struct('rows', 480, 'columns', 640, 'planes', 3, 'max_depth', 4095);
end
