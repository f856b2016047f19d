function varargout = mkdir(varargin)
% MKDIR  Stand-in for mkdir, put first on the path for one call by
% test_record: asked to make the folder named by KORVANEL_TEST_RACED, it
% first makes it and its rgb/ with the real mkdir, as another recording
% started at the same moment would between this call's look at the folder
% and its mkdir, then answers as the real mkdir does.  Every other call
% goes to the real mkdir.
  here = fileparts(mfilename('fullpath'));
  rmpath(here);
  restore = onCleanup(@() addpath(here)); %#ok<NASGU>
  raced = getenv('KORVANEL_TEST_RACED');
  if numel(varargin) == 1 && strcmp(varargin{1}, raced)
    mkdir(raced);
    mkdir(fullfile(raced, 'rgb'));
  end
  [varargout{1:nargout}] = mkdir(varargin{:});
end
