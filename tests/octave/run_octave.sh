#!/usr/bin/env bash
# Runs one Octave test function on a built module folder under a hang guard:
#   run_octave.sh OCTAVE_CLI MODULE_DIR TEST_FUNCTION [ARGUMENT...]
# The function returns its failure count, which becomes the exit status.
# KORVANEL_TEST_GUARD_SECONDS sets the guard (default 240);
# KORVANEL_OCTAVE_LAUNCHER is a command to run Octave under (valgrind, say).
set -u
octave_cli="$1" module_dir="$2" test_function="$3"
shift 3
here="$(cd "$(dirname "$0")" && pwd)"
arguments=""
for a in "$@"; do arguments+="${arguments:+, }'${a//\'/\'\'}'"; done
exec timeout --kill-after=10 "${KORVANEL_TEST_GUARD_SECONDS:-240}" ${KORVANEL_OCTAVE_LAUNCHER:-} "$octave_cli" --norc --no-history --quiet --no-window-system \
  --eval "addpath('$module_dir'); addpath('$here'); exit(min(125, $test_function($arguments)));"
