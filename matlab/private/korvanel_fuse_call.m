function varargout = korvanel_fuse_call(varargin)
%KORVANEL_FUSE_CALL korvanel_fuse_core(varargin{:}), the one way
%   korvanel_fuse calls its compiled core: the core's errors raised again as
%   Korvanel:fuse with its message, and a core that is not built said so.
  try
    [varargout{1:nargout}] = korvanel_fuse_core(varargin{:});
  catch failure
    if strcmp(failure.identifier, 'Korvanel:notBuilt')
      error('Korvanel:fuse', 'korvanel_fuse needs korvanel_fuse_core, the compiled companion built with the module.');
    end
    error('Korvanel:fuse', '%s', korvanel_core_message(failure, 'korvanel_fuse_core'));
  end
end
