function handle = fuse_fixture(kind)
% FUSE_FIXTURE  A fusion of korvanel_fuse_core for the bad-call table, as
% its calls take one (the handle and the pairs taken back: none), over a
% small volume: 'open', a fusion kept open for the session (the same one
% each time: a refused call must not change it), or 'finished', one made
% and finished at once, which no call may use again.
  persistent open
  spec = [0.04, 1, 1, 1, -0.5, -0.5, 0, model_values(korvanel_calibration()), 0, 0];
  switch kind
    case 'open'
      if isempty(open)
        open = [korvanel_fuse_core(spec), 0];
      end
      handle = open;
    case 'finished'
      handle = [korvanel_fuse_core(spec), 0];
      korvanel_fuse_core(handle);
    otherwise
      error('fuse_fixture: no fixture %s', kind);
  end
end
