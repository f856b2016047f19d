#!/usr/bin/env bash
# Installs the Octave package into a throwaway prefix (HOME and every package
# folder inside one temporary folder), checks that it works from there alone
# and uninstalls it, leaving nothing.
#   test_octave_package.sh OCTAVE_CLI TARBALL RUNTIME
# RUNTIME (simulated or freenect) is forced with KORVANEL_RUNTIME; the
# freenect install runs under fakenect (its library first on the path) on a
# recording the tests write.  Checks: the install says what it built; the
# module is the installed one; help shows the version; the shared gateway
# table, the demo and every helper work; `pkg test korvanel` passes; every
# MATLAB-side file is installed; uninstall leaves no file.
set -u
octave_cli="$1" tarball="$(realpath "$2")" runtime="$3"
here="$(cd "$(dirname "$0")" && pwd)"
tests="$here/../octave"
cases="$here/../cases"
version="$(basename "$tarball" .tar.gz | sed 's/^korvanel-//')"
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/home"
mkdir -p "$HOME"
failures=0 passed=0
report() { if [[ "$2" == 1 ]]; then passed=$((passed + 1)); echo "ok   $1"; else failures=$((failures + 1)); echo "FAIL $1"; fi; }

# As root, pkg writes the global list: both lists point into the scratch
# folder, so the machine's Octave stays as it was.
prefix="pkg('prefix', '$scratch/packages', '$scratch/packages-arch'); pkg('local_list', '$scratch/octave_packages'); pkg('global_list', '$scratch/octave_packages_global'); cd('$scratch');"
octave() {  # STATEMENTS: one Octave session on the throwaway prefix
  timeout 600 "$octave_cli" --norc --quiet --no-history --no-window-system --eval "$prefix $1" 2>&1 |
    grep -v 'ignoring const execution_exception'
}

install_log="$(KORVANEL_RUNTIME="$runtime" octave "pkg('install', '$tarball');")"
wanted="$( [[ $runtime == freenect ]] && echo 'a real sensor through libfreenect' || echo 'the simulated sensor')"
report "install says it built for $wanted" "$(grep -q "korvanel $version: built for $wanted" <<<"$install_log" && echo 1 || echo 0)"
[[ $failures == 0 ]] || { echo "$install_log" | tail -30; exit 1; }

# fakenect replays one recording per process and ends the process when its
# files go, so the table (which writes and removes its own) runs alone.
if [[ $runtime == freenect ]]; then
  export LD_LIBRARY_PATH="$(dirname "$(find /usr/lib -path '*fakenect/libfreenect.so.0.5' | head -1)")"
  recording="'20'"
  replay="write_fakenect_recording('$scratch/recording', 20); setenv('FAKENECT_PATH', '$scratch/recording');"
else
  recording="" replay=""
fi
run_log="$(octave "pkg('load', 'korvanel'); addpath('$tests');
  where = which('korvanel');
  printf('module-installed %d\n', strncmp(where, '$scratch', numel('$scratch')) && exist('korvanel', 'file') == 3);
  printf('help-version %d\n', ~isempty(strfind(help('korvanel'), 'korvanel $version')));
  printf('shared-cases-failed %d\n', test_shared_cases('$cases/gateway_cases.txt'${recording:+, $recording}));")
$(octave "pkg('load', 'korvanel'); addpath('$tests'); $replay
  printf('helper-errors-failed %d\n', test_helper_errors('$cases/helper_error_cases.txt'));
  korvanel_demo('$scratch/demo', 3);
  [d, c] = korvanel(1); [d, c] = korvanel(2);
  [di, ci] = korvanel_images(d, c); [xyz, rgb] = korvanel_pointcloud(d, c, korvanel_calibration());
  korvanel_write_ply('$scratch/cloud.ply', xyz, rgb);
  printf('helpers %d\n', isequal(size(ci), [480 640 3]) && size(xyz, 2) == 3 && exist('$scratch/cloud.ply', 'file') == 2 && exist('korvanel_pointcloud_core', 'file') == 3 && exist('korvanel_record_core', 'file') == 3 && exist('korvanel_file_core', 'file') == 3 && exist('korvanel_replay_core', 'file') == 3 && exist('korvanel_frameinfo_core', 'file') == 3);
  pkg('test', 'korvanel');")"
for check in module-installed help-version helpers; do
  report "$check" "$(grep -q "^$check 1" <<<"$run_log" && echo 1 || echo 0)"
done
for check in shared-cases-failed helper-errors-failed; do
  report "${check%-failed} table" "$(grep -q "^$check 0" <<<"$run_log" && echo 1 || echo 0)"
done
report "the demo runs" "$(grep -q 'wrote .*depth.png' <<<"$run_log" && echo 1 || echo 0)"
tests_line="$(grep -E 'PASS|FAIL|tests' <<<"$run_log" | grep -iE 'pass|fail' | tail -3 | tr '\n' ' ')"
report "pkg test korvanel ($tests_line)" "$(grep -qE 'PASS +[1-9][0-9]*' <<<"$run_log" && ! grep -qE 'FAIL +[1-9]' <<<"$run_log" && echo 1 || echo 0)"

installed="$(cd "$scratch/packages/korvanel-$version" 2>/dev/null && find . -name '*.m' | sed 's|^\./||' | sort)"
shipped="$(cd "$here/../../matlab" && find . -name '*.m' | sed 's|^\./||' | sort)"
report "every MATLAB-side file installed" "$([[ -n "$installed" && "$installed" == "$shipped" ]] && echo 1 || echo 0)"

octave "pkg('uninstall', 'korvanel');" >/dev/null
left="$(find "$scratch/packages" "$scratch/packages-arch" -type f 2>/dev/null)"
report "uninstall leaves nothing${left:+ (left: $left)}" "$([[ -z "$left" ]] && echo 1 || echo 0)"
listed="$(octave "p = pkg('list'); printf('packages %d\n', numel(p));")"
report "no package listed after uninstall" "$(grep -q '^packages 0' <<<"$listed" && echo 1 || echo 0)"
[[ $failures == 0 ]] || { echo "--- install"; echo "$install_log" | tail -15; echo "--- run"; echo "$run_log" | tail -40; }
echo "$passed passed, $failures failed"
exit $((failures > 0))
