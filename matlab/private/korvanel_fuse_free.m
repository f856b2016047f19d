function korvanel_fuse_free(id)
%KORVANEL_FUSE_FREE Frees the fusion ID names if it is still open; one
%   finished, freed or cleared already is left as it is, silently (this
%   runs in clean-ups, where nothing may fail).
  try
    korvanel_fuse_core(double(id), []);
  catch %#ok<CTCH>
  end
end
