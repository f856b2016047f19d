function without_calibration(folder)
% WITHOUT_CALIBRATION  Makes a recording of korvanel_record's or
% korvanel_synthetic_room's into a folder as other tools write the TUM
% RGB-D layout: no calibration.json and no sensor-depth/ (which playback
% refuses without it), so that playback takes depth from depth/ (aligned to
% the colour images) and one camera from camera_intrinsic.json.
  delete(fullfile(folder, 'calibration.json'));
  confirm_recursive_rmdir(false, 'local');
  rmdir(fullfile(folder, 'sensor-depth'), 's');
end
