#!/usr/bin/env bash
# Runs one Octave test function, as run_octave.sh does, in a graphical Octave
# (the qt toolkit) on a virtual X server of its own:
#   run_octave_display.sh OCTAVE MODULE_DIR TEST_FUNCTION [ARGUMENT...]
set -u
octave="$1" module_dir="$2" test_function="$3"
shift 3
here="$(cd "$(dirname "$0")" && pwd)"
arguments=""
for a in "$@"; do arguments+="${arguments:+, }'${a//\'/\'\'}'"; done
# The window helper needs Debian's python3-xlib, so the system's Python.
for python in /usr/bin/python3 python3; do
  if "$python" -c 'import Xlib' 2>/dev/null; then export KORVANEL_TEST_PYTHON="$python"; break; fi
done
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
exec timeout --kill-after=10 "${KORVANEL_TEST_GUARD_SECONDS:-240}" \
  xvfb-run -a -s "-screen 0 1400x700x24" "$octave" --no-gui --norc --no-history --quiet \
  --eval "graphics_toolkit('qt'); addpath('$module_dir'); addpath('$here'); exit(min(125, $test_function($arguments)));"
