function [depth, colour] = korvanel(mode)
% KORVANEL  A test stand-in in front of the module (copied beside it as
% korvanel_real.mex) that drops frames on a schedule: of every six
% captures, the second loses its depth frame, the fourth its colour frame
% and the sixth both.  korvanel('dropped') gives how many captures lost a
% frame so far.  Its frames are numbered as a sensor would number them
% (korvanel('info'), which dropping/korvanel_frame_info gives): one a
% capture, and before the third of every six, 4 more that no capture took;
% a frame lost is a number dropped.  korvanel(1) starts the numbers again.
  persistent captures dropped numbers
  if isempty(captures)
    captures = 0;
    dropped = 0;
  end
  if ischar(mode) && strcmp(mode, 'info')
    depth = numbers;
    colour = [];
    return;
  end
  if ischar(mode)
    depth = dropped;
    colour = captures;
    return;
  end
  [depth, colour] = korvanel_real(mode);
  if fix(mode) == 1
    numbers = [];
  end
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
  numbers = numbered(numbers, 1 + 4 * (slot == 3), [any(depth(:)), any(colour(:))]);
end

% The frame numbers after a capture STEP numbers on from the last, which
% took the streams that CAME: per stream its number (NaN where it did not
% come), whether it is new, and the numbers dropped since korvanel(1) (a
% frame taken counts the numbers since the one taken before it).
function numbers = numbered(numbers, step, came)
  if isempty(numbers)
    numbers = struct('now', 0, 'taken', [NaN NaN], 'frame', [NaN NaN], 'dropped', [0 0]);
    step = 1;
  end
  numbers.now = numbers.now + step;
  gap = numbers.now - numbers.taken - 1;
  counted = came & ~isnan(gap);
  numbers.dropped(counted) = numbers.dropped(counted) + gap(counted);
  numbers.taken(came) = numbers.now;
  numbers.frame = NaN(1, 2);
  numbers.frame(came) = numbers.now;
end
