function g = korvanel_geometry()
%KORVANEL_GEOMETRY The frame geometry the module captures at, and the
%   registration's constants, for the helpers.
%   Fields: rows (480), columns (640), planes (3: red, green, blue),
%   max_depth (4095 mm, the largest reading the module gives), and
%   hidden_scale (1.02) and hidden_margin (0.03 m): a point is hidden from
%   the colour camera when a point on its colour pixel is nearer by more
%   than 2% of its distance and 3 cm (the compiled core's kHiddenScale and
%   kHiddenMargin).
  g = struct('rows', 480, 'columns', 640, 'planes', 3, 'max_depth', 4095, ...
             'hidden_scale', 1.02, 'hidden_margin', 0.03);
end
