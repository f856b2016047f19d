#!/usr/bin/env bash
# The main job: installs what is missing, builds the Octave module on the
# simulated sensor and runs the demo, which captures 30 frame pairs and writes
# the last one to the folder given (default: ./korvanel-demo).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
output="$(realpath -m "${1:-korvanel-demo}")"
preset="${KORVANEL_PRESET:-octave}"

"$root/scripts/install-deps.sh" demo
cd "$root"
# The demo needs no test framework: the tests are left out of its build.
cmake --preset "$preset" -DKORVANEL_UNIT_TESTS=OFF >/dev/null
cmake --build --preset "$preset" >/dev/null
# The folders reach Octave as data, in the environment, never as code.
KORVANEL_DEMO_MODULES="$root/build/$preset" KORVANEL_DEMO_OUTPUT="$output" \
octave-cli --norc --quiet --no-window-system \
  --eval "addpath(getenv('KORVANEL_DEMO_MODULES')); korvanel_demo(getenv('KORVANEL_DEMO_OUTPUT'));" \
  2> >(grep -v 'ignoring const execution_exception' >&2)
