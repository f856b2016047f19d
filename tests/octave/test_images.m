function failures = test_images()
% TEST_IMAGES  korvanel_images gives what the documented expressions give,
% on random arrays and on a capture, and the preview refuses a session with
% no display at once.
  checks = {};
  for trial = 1:3
    depth = floor(4096 * rand(480, 640));
    colour = floor(256 * rand(480, 640, 3));
    [di, ci] = korvanel_images(depth, colour);
    checks(end + 1, :) = {sprintf('random arrays %d: depth image', trial), ...
                          isequal(di, reshape(depth, 640, 480).') && isa(di, 'double')};
    checks(end + 1, :) = {sprintf('random arrays %d: colour image', trial), ...
                          isequal(ci, uint8(permute(reshape(colour, 3, 640, 480), [3 2 1]))) && isa(ci, 'uint8')};
  end
  [depth, colour] = korvanel(1); %#ok<ASGLU>
  [depth, colour] = korvanel(2);
  [di, ci] = korvanel_images(depth, colour);
  checks(end + 1, :) = {'a capture: both images', isequal(di, reshape(depth, 640, 480).') && ...
                        isequal(ci, uint8(permute(reshape(colour, 3, 640, 480), [3 2 1])))};
  checks(end + 1, :) = {'a capture: depth alone', isequal(korvanel_images(depth), di)};
  [nothing, alone] = korvanel_images([], colour);
  checks(end + 1, :) = {'a capture: colour alone', isempty(nothing) && isequal(alone, ci)};

  started = tic;
  identifier = '';
  try
    korvanel_preview(5);
  catch failure
    identifier = failure.identifier;
  end
  checks(end + 1, :) = {sprintf('no display: Korvanel:display at once (%s after %.2f s)', identifier, toc(started)), ...
                        strcmp(identifier, 'Korvanel:display') && isempty(findall(0, 'type', 'figure'))};
  failures = report_checks(checks);
end
