#!/usr/bin/env bash
# Runs one Octave test function on a built module folder under a hang guard:
#   run_octave.sh OCTAVE MODULE_DIR TEST_FUNCTION [ARGUMENT...]
# The function returns its failure count, which becomes the exit status.
# KORVANEL_TEST_GUARD_SECONDS sets the guard (default 240);
# KORVANEL_OCTAVE_LAUNCHER is a command to run Octave under (valgrind, say);
# KORVANEL_TEST_DISPLAY=1 runs a graphical Octave (OCTAVE then names the
# octave program, not octave-cli) with the qt toolkit on a virtual X server
# of its own.
set -u
octave="$1" module_dir="$2" test_function="$3"
shift 3
here="$(cd "$(dirname "$0")" && pwd)"
arguments=""
for a in "$@"; do arguments+="${arguments:+, }'${a//\'/\'\'}'"; done
# The window and PLY helpers need Debian's python3-xlib and python3-open3d,
# so the system's Python where another one comes first on the path.
for python in /usr/bin/python3 python3; do
  if "$python" -c 'import Xlib, open3d' 2>/dev/null; then export KORVANEL_TEST_PYTHON="$python"; break; fi
done
display=(--no-window-system) prelude=""
if [[ "${KORVANEL_TEST_DISPLAY:-}" == 1 ]]; then
  export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
  display=(--no-gui) prelude="graphics_toolkit('qt'); "
  set -- xvfb-run -a -s "-screen 0 1400x700x24"
else
  set --
fi
exec timeout --kill-after=10 "${KORVANEL_TEST_GUARD_SECONDS:-240}" "$@" ${KORVANEL_OCTAVE_LAUNCHER:-} "$octave" \
  --norc --no-history --quiet "${display[@]}" \
  --eval "${prelude}addpath('$module_dir'); addpath('$here'); exit(min(125, $test_function($arguments)));"
