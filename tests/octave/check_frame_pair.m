function problems = check_frame_pair(depth, colour, expect_zeros)
% CHECK_FRAME_PAIR  What is wrong with one call's two outputs, as a cellstr:
% shape, class and realness always; all zeros when expect_zeros, else the
% value ranges of a captured frame pair.
  problems = {};
  if ~isequal(size(depth), [480 640]) || ~isa(depth, 'double') || ~isreal(depth) || issparse(depth)
    problems{end + 1} = sprintf('depth is %s %s, not a real 480 x 640 double', ...
                                mat2str(size(depth)), class(depth));
  end
  if ~isequal(size(colour), [480 640 3]) || ~isa(colour, 'double') || ~isreal(colour) || issparse(colour)
    problems{end + 1} = sprintf('colour is %s %s, not a real 480 x 640 x 3 double', ...
                                mat2str(size(colour)), class(colour));
  end
  if ~isempty(problems)
    return;
  end
  if expect_zeros
    if any(depth(:)) || any(colour(:))
      problems{end + 1} = 'outputs are not all zeros';
    end
    return;
  end
  if any(depth(:) ~= round(depth(:))) || min(depth(:)) < 0 || max(depth(:)) > 4095 || ~any(depth(:))
    problems{end + 1} = 'depth is not a frame of integers in 0..4095';
  end
  if any(colour(:) ~= round(colour(:))) || min(colour(:)) < 0 || max(colour(:)) > 255 || ~any(colour(:))
    problems{end + 1} = 'colour is not a frame of integers in 0..255';
  end
end
