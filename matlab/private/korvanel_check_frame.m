function korvanel_check_frame(value, name, expected, identifier, may_be_empty)
%KORVANEL_CHECK_FRAME Raises IDENTIFIER unless VALUE is one output of
%   korvanel(2) as it comes: a real, full double array of size EXPECTED (or,
%   with MAY_BE_EMPTY, an empty numeric array).  NAME names it in the message.
  if may_be_empty && isempty(value) && isnumeric(value)
    return;
  end
  % The size compared without isequal, which costs more here than all else.
  if isa(value, 'double') && isreal(value) && ~issparse(value) && ndims(value) == numel(expected) && ...
     all(size(value) == expected)
    return;
  end
  kind = class(value);
  if isnumeric(value) && ~isreal(value)
    kind = ['complex ' kind];
  end
  if issparse(value)
    kind = ['sparse ' kind];
  end
  shape = sprintf('%d x ', expected);
  got = sprintf('%d x ', size(value));
  error(identifier, '%s must be a real, full %s double array as korvanel(2) returns it, not a %s %s.', ...
        name, shape(1:end - 3), got(1:end - 3), kind);
end
