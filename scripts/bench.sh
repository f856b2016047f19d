#!/usr/bin/env bash
# Builds the benchmarks and prints the figures: the conversions against
# memset, and in one Octave process a capture call against the host's floor
# and against the same conversion in vectorised Octave, with memory use.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" all
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
echo "== conversions against the store-bandwidth floor (one 480 x 640 frame each)"
build/bench/bench/conversion_bench --benchmark_counters_tabular=true "$@"
echo
echo "== the simulated sensor's cost per frame pair (CPU on the caller's thread)"
build/bench/bench/scene_bench
echo
echo "== capture calls in Octave"
octave-cli --norc --quiet --no-window-system \
  --eval "addpath('$root/build/bench/bench/ready', '$root/build/bench/bench/floor', '$root/bench'); capture_bench(2000);" \
  2> >(grep -v 'ignoring const execution_exception' >&2)
echo
echo "== point clouds in Octave"
octave-cli --norc --quiet --no-window-system \
  --eval "addpath('$root/build/bench', '$root/bench'); pointcloud_bench(50);" \
  2> >(grep -v 'ignoring const execution_exception' >&2)
echo
echo "== the live preview and korvanel_images (graphical Octave on a virtual X server)"
XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}" xvfb-run -a -s "-screen 0 1400x700x24" \
  octave --no-gui --norc --quiet \
  --eval "graphics_toolkit('qt'); addpath('$root/build/bench', '$root/bench'); preview_bench(10);" \
  2> >(grep -v -e 'ignoring const execution_exception' -e QStandardPaths >&2)
