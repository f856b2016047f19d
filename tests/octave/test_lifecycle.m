function failures = test_lifecycle(table_path, cycles, replay)
% TEST_LIFECYCLE  The module's life in the host: each case of the lifecycle
% table (clears, unlock and reload), then CYCLES initialisations with a
% capture after each (default 1000), resident memory flat within 1 MiB
% after a warm-up and nothing opened twice (file descriptors flat).  With
% KORVANEL_FREENECT_LOG set (libfreenect's recording stand-in), every
% unload must also have closed the device and shut the context down.  With
% REPLAY 'once' (fakenect, whose recording plays once per process) the
% captures of the cycles need not give frames.
  if nargin < 2
    cycles = '1000';
  end
  frames_each_cycle = nargin < 3 || ~strcmp(replay, 'once');
  if ~frames_each_cycle
    folder = tempname();
    write_fakenect_recording(folder, 20);
    setenv('FAKENECT_PATH', folder);
    cleanup = onCleanup(@() confirm_recursive_rmdir(false) + rmdir(folder, 's')); %#ok<NASGU>
  end
  log_path = getenv('KORVANEL_FREENECT_LOG');
  if ~isempty(log_path)
    fclose(fopen(log_path, 'w'));  % this run's record only
  end
  checks = {};
  rows = read_case_table(table_path);
  for i = 1:numel(rows)
    [name, expect] = deal(rows{i}{1:2});
    action = strjoin(rows{i}(3:end), ' ');
    initialise_and_capture();
    [~, fds_before] = process_state();
    evalin('base', action);
    loaded = module_in_process();
    if strcmp(expect, 'locked')
      checks(end + 1, :) = {sprintf('%s: still loaded and locked', name), loaded && mislocked('korvanel')}; %#ok<AGROW>
      checks(end + 1, :) = {sprintf('%s: captures go on', name), captured()}; %#ok<AGROW>
    else
      checks(end + 1, :) = {sprintf('%s: module and runtime unloaded', name), ~loaded}; %#ok<AGROW>
      checks(end + 1, :) = {sprintf('%s: runtime closed what it opened', name), runtime_closed()}; %#ok<AGROW>
      [d, c] = korvanel(2);
      checks(end + 1, :) = {sprintf('%s: reloaded, a capture before initialising gives zeros', name), ...
                            ~any(d(:)) && ~any(c(:))}; %#ok<AGROW>
      checks(end + 1, :) = {sprintf('%s: korvanel(1) gives frames again', name), initialise_and_capture()}; %#ok<AGROW>
      [~, fds_after] = process_state();
      checks(end + 1, :) = {sprintf('%s: the reload opened nothing more (%d file descriptors, %d before)', ...
                                    name, fds_after, fds_before), fds_after <= fds_before}; %#ok<AGROW>
    end
  end

  % Re-initialisation, over and over.
  count = str2double(cycles);
  warm_up = min(100, count);
  for i = 1:warm_up
    initialise_and_capture();
  end
  [rss_before, fds_before] = process_state();
  rss = zeros(1, count);
  all_came = true;
  for i = 1:count
    all_came = initialise_and_capture() && all_came;
    if mod(i, 100) == 0 || i == count
      rss(i) = process_state();
    end
  end
  [rss_after, fds_after] = process_state();
  marks = rss(rss > 0);
  fprintf('resident memory over %d initialisations (KiB, every 100th): %s\n', count, mat2str(marks));
  if frames_each_cycle
    checks(end + 1, :) = {sprintf('%d initialisations: frames after each', count), all_came};
  end
  checks(end + 1, :) = {sprintf('resident memory flat (%d KiB after warm-up, %d at the end, at most %d)', ...
                                rss_before, rss_after, max(marks)), max(marks) - rss_before <= 1024};
  checks(end + 1, :) = {sprintf('nothing opened twice (%d file descriptors after warm-up, %d at the end)', ...
                                fds_before, fds_after), fds_after <= fds_before};
  failures = report_checks(checks);
end

function came = initialise_and_capture()
  [d, c] = korvanel(1); %#ok<ASGLU>
  came = captured();
end

% A capture gives both frames; a replayed recording may need a moment.
function came = captured()
  came = false;
  for attempt = 1:3
    [d, c] = korvanel(2);
    came = any(d(:)) && any(c(:));
    if came
      return;
    end
  end
end

function loaded = module_in_process()
  maps = fileread('/proc/self/maps');
  loaded = ~isempty(strfind(maps, 'korvanel.mex')) || ~isempty(strfind(maps, 'libkorvanel_runtime.so'));
end

% Where the libfreenect stand-in keeps a log: as many closes and shutdowns
% as opens and inits.  Elsewhere there is nothing to see beyond the unload.
function closed = runtime_closed()
  log_path = getenv('KORVANEL_FREENECT_LOG');
  closed = true;
  if isempty(log_path)
    return;
  end
  words = strsplit(strtrim(fileread(log_path)));
  closed = sum(strcmp(words, 'open')) == sum(strcmp(words, 'close')) && ...
           sum(strcmp(words, 'init')) == sum(strcmp(words, 'shutdown'));
end

% Resident memory, and the open file descriptors but fakenect's own:
% fakenect keeps its recording's INDEX.txt open in a static of its library
% and never closes it, so each unload and reload of the library leaves one
% behind whatever the runtime does (libfreenect itself has no such state).
function [rss_kib, fds] = process_state()
  status = fileread('/proc/self/status');
  rss_kib = str2double(regexp(status, 'VmRSS:\s*(\d+)', 'tokens', 'once'));
  [~, listing] = system(sprintf('ls -l /proc/%d/fd | grep -v INDEX.txt', getpid()));
  fds = numel(regexp(listing, '-> ', 'match'));
end
