function [calibration, values] = korvanel_frame_inputs(depth, colour, calibration, identifier, colour_may_be_empty)
%KORVANEL_FRAME_INPUTS The checks korvanel_pointcloud and korvanel_align
%   share, raising IDENTIFIER: DEPTH and COLOUR as korvanel(2) returns them
%   (COLOUR may be empty with COLOUR_MAY_BE_EMPTY), and the calibration (the
%   nominal one when CALIBRATION is []) with its flat values for the
%   compiled core.
  g = korvanel_geometry();
  nominal = isempty(calibration) && isnumeric(calibration);
  if nominal
    calibration = korvanel_calibration();
  end
  korvanel_check_frame(depth, 'depth', [g.rows g.columns], identifier, false);
  korvanel_check_frame(colour, 'colour', [g.rows g.columns g.planes], identifier, colour_may_be_empty);
  if nominal
    values = korvanel_calibration_values();  % checked once and kept
  else
    values = korvanel_calibration_values(calibration, identifier);
  end
end
