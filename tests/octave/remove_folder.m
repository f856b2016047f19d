function remove_folder(folder)
% REMOVE_FOLDER  Removes a test's scratch folder and all in it, without
% asking.
  confirm_recursive_rmdir(false, 'local');
  rmdir(folder, 's');
end
