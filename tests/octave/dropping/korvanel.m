function [depth, colour] = korvanel(mode)
% KORVANEL  A test stand-in in front of the module (copied beside it as
% korvanel_real.mex) that drops frames on a schedule: of every six
% captures, the second loses its depth frame, the fourth its colour frame
% and the sixth both.  korvanel('dropped') gives how many captures lost a
% frame so far.
  persistent captures dropped
  if isempty(captures)
    captures = 0;
    dropped = 0;
  end
  if ischar(mode)
    depth = dropped;
    colour = captures;
    return;
  end
  [depth, colour] = korvanel_real(mode);
  if fix(mode) ~= 2
    return;
  end
  captures = captures + 1;
  slot = mod(captures, 6);
  if slot == 2 || slot == 0
    depth(:) = 0;
  end
  if slot == 4 || slot == 0
    colour(:) = 0;
  end
  dropped = dropped + any(slot == [2 4 0]);
end
