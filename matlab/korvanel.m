function varargout = korvanel(varargin)
%KORVANEL One depth frame and one colour frame from a depth sensor per call.
%
%   [depth, colour] = korvanel(1) initialises the sensor, opens its colour and
%   depth streams at 640 x 480 and keeps the module loaded.  Both outputs are
%   all zeros.  Call it once before capturing.
%
%   [depth, colour] = korvanel(2) captures the next depth frame and the next
%   colour frame.  A frame that does not arrive within 66 milliseconds leaves
%   its output all zeros, so a capture call takes at most about 132 ms.
%
%   What korvanel(1) starts is the sensor, or a recording chosen with
%   korvanel_replay, which then plays back through these same calls;
%   korvanel_replay() prints which.  With no sensor (on Windows: the SDK's
%   MSRKinectNUI.dll not installed) and no recording, both outputs stay all
%   zeros.
%
%   Any other mode returns both outputs all zeros and does nothing.  The mode
%   is a real double; its first element is truncated toward zero (1.9 is 1).
%   Every call must ask for exactly two outputs.
%
%   Outputs (double, real):
%     depth   480 x 640, each element the low 12 bits of one depth pixel, in
%             millimetres (0 = no reading, at most 4095).
%     colour  480 x 640 x 3, red, green and blue samples 0..255.
%   Both hold the values in the sensor's pixel order, row by row from the top
%   left, and colour as consecutive red, green, blue triplets.  Since MATLAB
%   stores arrays column by column, turn them into images with
%
%     depthImage  = reshape(depth, 640, 480).';                      % 480 x 640
%     colourImage = permute(reshape(colour, 3, 640, 480), [3 2 1]);  % 480 x 640 x 3
%
%   and show them with, for instance,
%
%     imagesc(depthImage); axis image;  figure; image(uint8(colourImage)); axis image;
%
%   Errors:
%     Korvanel:nlhs  the call did not ask for exactly two outputs
%     Korvanel:nrhs  the call had no input
%     Korvanel:mode  the first input is not a real, non-empty, non-sparse double
%
%   Example:
%     [d, c] = korvanel(1);
%     [d, c] = korvanel(2);
%     imagesc(reshape(d, 640, 480).'); axis image; colorbar
%
%   korvanel @PROJECT_VERSION@; see also korvanel_images, korvanel_preview,
%   korvanel_pointcloud, korvanel_calibration, korvanel_write_ply,
%   korvanel_align, korvanel_record, korvanel_replay, korvanel_fuse,
%   korvanel_synthetic_room, korvanel_demo.

  % This file holds the help text; the function itself is the compiled
  % module beside it (korvanel.mex, korvanel.mexw32 or korvanel.mexw64),
  % which the host prefers over this file.  Reaching this line means the
  % module is missing from this folder.
  here = fileparts(mfilename('fullpath')); %#ok<STOUT,INUSD> the module gives the outputs
  error('Korvanel:notBuilt', ['the korvanel module is not in %s beside its help file: build it ' ...
        '(cmake --preset octave && cmake --build --preset octave, or the package: see the README) ' ...
        'or put korvanel.mex (Octave), korvanel.mexw32 or korvanel.mexw64 (MATLAB) in that folder.'], here);
end
