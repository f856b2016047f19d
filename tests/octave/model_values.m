function values = model_values(c)
% MODEL_VALUES  A calibration as the compiled core takes it, its 20 values:
% depth fx fy cx cy, colour fx fy cx cy, rotation column by column,
% translation (the helpers' private korvanel_calibration_values, for tests
% that call the core directly).
  values = [c.depth.fx c.depth.fy c.depth.cx c.depth.cy c.colour.fx c.colour.fy c.colour.cx c.colour.cy, ...
            reshape(c.rotation, 1, []), reshape(c.translation, 1, [])];
end
