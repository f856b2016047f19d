function [depth, colour] = real_frame()
% REAL_FRAME  The real frame pair in tests/data/tum-frame (see its README),
% in the module's layout: depth in millimetres (the file's 5000 units per
% metre, so fractions and readings past 4095 mm), colour as samples.
  folder = fullfile(fileparts(mfilename('fullpath')), '..', 'data', 'tum-frame');
  depth_image = double(imread(fullfile(folder, 'depth.png'))) / 5;
  colour_image = double(imread(fullfile(folder, 'colour.png')));
  depth = reshape(depth_image.', 480, 640);
  colour = reshape(permute(colour_image, [3 2 1]), 480, 640, 3);
end
