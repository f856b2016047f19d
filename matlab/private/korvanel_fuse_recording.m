function varargout = korvanel_fuse_recording(action, varargin)
%KORVANEL_FUSE_RECORDING The recording a scan writes as it goes, in
%   korvanel_record's layout and through its compiled core, whose own
%   thread writes each pair while the scan goes on:
%     r = korvanel_fuse_recording('start', folder, calibration, values)
%               FOLDER claimed and made ready as korvanel_record makes it
%               (refused, leaving nothing, where it is not new or empty)
%               and the core's writer started
%     r = korvanel_fuse_recording('pair', r, stamp, depth, colour)
%               the pair taken at STAMP queued to be written
%     [r, written] = korvanel_fuse_recording('stop', r)
%               every pair queued written, the writer stopped: WRITTEN
%               the pairs in the recording
%     korvanel_fuse_recording('abandon')
%               for the scan's cleanup, however it ends: the pairs queued
%               written and the writer stopped, if it still runs; nothing
%               raised%   A pair that cannot be written raises Korvanel:fuse saying why; the
%   recording then lists exactly the pairs on disk.
  switch action
    case 'start'
      [folder, calibration, values] = varargin{:};
      if exist('korvanel_record_core', 'file') ~= 3
        error('Korvanel:fuse', ['korvanel_fuse''s record needs korvanel_record_core, the compiled companion ' ...
              'built with the module.']);
      end
      folder = korvanel_prepare_recording(folder, calibration, korvanel_sensor_rows_read(), 'Korvanel:fuse');
      call_core(folder, double(unicode2native(folder, 'UTF-8')), values);
      varargout{1} = struct('folder', folder, 'queued', 0);
    case 'pair'
      [r, stamp, depth, colour] = varargin{:};
      call_core(r.folder, stamp, depth, colour);
      r.queued = r.queued + 1;
      varargout{1} = r;
    case 'stop'
      r = varargin{1};
      written = call_core(r.folder);
      varargout = {r, written};
    case 'abandon'
      try
        korvanel_record_core();
      catch %#ok<CTCH>
      end
  end
end

% The record core called, its error raised as the scan's, the folder
% named; FOLDER first, then the core's own arguments.
function varargout = call_core(folder, varargin)
  try
    [varargout{1:nargout}] = korvanel_record_core(varargin{:});
  catch failure
    error('Korvanel:fuse', 'cannot record the scan into %s: %s; the recording keeps the pairs written before it.', ...
          folder, korvanel_core_message(failure, 'korvanel_record_core'));
  end
end
