function [folder, before] = use_dropping_sensor(here, numbered)
% USE_DROPPING_SENSOR  Puts the sensor that drops frames on a schedule
% (tests/octave/dropping) in front of the module: the module copied as
% korvanel_real.mex beside the stand-in, in a folder of its own put first on
% the path and made the current folder (not the build folder, whose module
% comes first from there).  BEFORE is the folder to go back to.  With
% NUMBERED true, its korvanel_frame_info too, which gives the stand-in's
% frame numbers (else korvanel_frame_info refuses: the module in front is
% not korvanel's).
  module_dir = fileparts(which('korvanel'));
  folder = tempname();
  mkdir(folder);
  copyfile(fullfile(module_dir, 'korvanel.mex'), fullfile(folder, 'korvanel_real.mex'));
  copyfile(fullfile(module_dir, 'libkorvanel_runtime.so'), folder);
  copyfile(fullfile(here, 'dropping', 'korvanel.m'), folder);
  if nargin > 1 && numbered
    copyfile(fullfile(here, 'dropping', 'korvanel_frame_info.m'), folder);
  end
  addpath(folder);
  before = cd(folder);
end
