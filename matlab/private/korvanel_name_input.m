function name = korvanel_name_input(name, what, identifier, extra)
%KORVANEL_NAME_INPUT A file or folder name a helper was given, as a char
%   row: a string scalar becomes one; anything else that is not a non-empty
%   char row, or a name holding a NUL character (the file system would see
%   another name), raises IDENTIFIER saying what WHAT must be.  EXTRA, if
%   given, is added to that message ('or [] for the live sensor').
  if nargin < 4
    extra = '';
  end
  if isa(name, 'string') && isscalar(name)
    name = char(name);  % MATLAB's "room.ply"
  end
  if ~ischar(name) || isempty(name) || size(name, 1) ~= 1
    error(identifier, '%s must be a non-empty character row vector or string%s.', what, extra);
  end
  if any(name == 0)
    error(identifier, '%s must not hold a NUL character: the file system would see another name.', what);
  end
end
