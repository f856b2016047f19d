function [folder, before] = use_interrupting_core(here)
% USE_INTERRUPTING_CORE  Puts the fusion's core that stops where asked
% (tests/octave/interrupting) in front of the real one: the real core
% copied as korvanel_fuse_core_real.mex beside the stand-in, in a folder of
% its own put first on the path and made the current folder (so that it
% comes before the build folder's core).  BEFORE is the folder to go back
% to; remove_folder(folder) after cd(before) and rmpath(folder) undoes it.
  module_dir = fileparts(which('korvanel'));
  folder = tempname();
  mkdir(folder);
  copyfile(fullfile(module_dir, 'korvanel_fuse_core.mex'), fullfile(folder, 'korvanel_fuse_core_real.mex'));
  copyfile(fullfile(here, 'interrupting', 'korvanel_fuse_core.m'), folder);
  addpath(folder);
  before = cd(folder);
end
