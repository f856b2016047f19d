#!/usr/bin/env bash
# Runs an Octave test function under valgrind's memcheck and fails on any
# error or leak record whose stack passes through the module or its runtime:
#   run_valgrind.sh OCTAVE_CLI MODULE_DIR TEST_FUNCTION [ARGUMENT...]
set -u
here="$(cd "$(dirname "$0")" && pwd)"
log="$(mktemp)"
trap 'rm -f "$log"' EXIT
export KORVANEL_TEST_GUARD_SECONDS=900
export KORVANEL_OCTAVE_LAUNCHER="valgrind --tool=memcheck --leak-check=full --show-leak-kinds=definite,indirect --num-callers=30 --log-file=$log"
"$here/run_octave.sh" "$@"
status=$?
ours='korvanel\.mex|libnui_[a-z]+\.so|korvanel_gateway\.cpp|sensor_streams\.cpp|frame_conversion|simulated_sensor\.cpp|room_scene\.cpp|frame_slots\.cpp|freenect_sensor\.cpp|freenect_formats\.cpp'
# A record runs from a line naming an error or a loss to the next empty one.
found="$(awk -v ours="$ours" '
  /^==[0-9]+== [A-Z]/ && !/^==[0-9]+== (Memcheck|Copyright|Using|Command|Parent|HEAP|LEAK|ERROR|For lists|Rerun|Use --)/ { record = $0; open = 1; next }
  open && /^==[0-9]+== *$/ { if (record ~ ours) { print record; print "" } open = 0; next }
  open { record = record "\n" $0 }' "$log")"
grep -E 'ERROR SUMMARY|definitely lost:' "$log"
if [[ -n "$found" ]]; then
  echo "valgrind found errors in the module or its runtime:"
  echo "$found"
  exit 1
fi
echo "valgrind: no error or leak in the module or its runtime"
exit "$status"
