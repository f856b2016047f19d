#!/usr/bin/env bash
# Builds the benchmarks and prints the figures, each beside the floor or the
# peer measured in the same run and its goal (ratios, so that a slower
# machine reads the same): the conversions against memset; a capture call
# against the host's floor and the same conversion in vectorised Octave,
# with memory use; the simulated sensor's cost; the helpers against Open3D
# (all processors, then two); a minute's recording; scanning a model against
# Open3D (four processors, then two); scanning live on the simulated sensor
# with the view (four processors); a smaller mesh against Open3D's
# decimation; the tracking goals
# (KORVANEL_BENCH_FRAME_MS, the milliseconds a frame took before the
# tracking work, gives that figure as a ratio); the live preview.
# It reports and exits 0: read the figures, they are not tests.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
"$root/scripts/install-deps.sh" bench
cd "$root"
cmake --preset bench >/dev/null
cmake --build --preset bench >/dev/null
echo "== conversions against the store-bandwidth floor (one 480 x 640 frame each)"
build/bench/bench/conversion_bench --benchmark_counters_tabular=true "$@"
echo
echo "== the simulated sensor's cost per frame pair (CPU on the caller's thread)"
build/bench/bench/scene_bench
echo
# octave_run STATEMENTS [COMMAND PREFIX...]: one Octave without a display,
# Octave's exit message left out.
octave_run() {
  local statements="$1"
  shift
  "$@" octave-cli --norc --quiet --no-window-system --eval "$statements" \
    2> >(grep -v 'ignoring const execution_exception' >&2)
}
echo "== capture calls in Octave"
octave_run "addpath('$root/build/bench/bench/ready', '$root/build/bench/bench/floor', '$root/bench'); capture_bench(2000);"
echo
echo "== point clouds in Octave"
octave_run "addpath('$root/build/bench', '$root/bench'); pointcloud_bench(50);"
echo
echo "== the helpers against Open3D (ratios: ours / Open3D's create_from_rgbd_image)"
helpers="addpath('$root/build/bench', '$root/build/bench/bench/floor', '$root/bench', '$root/tests/octave'); helpers_bench(40, []"
octave_run "$helpers, 'all $(nproc) processors', 1.0);"
if [[ $(nproc) -gt 2 ]]; then
  octave_run "$helpers, '2 processors (taskset)', 1.2);" taskset -c 0,1
fi
echo
echo "== a minute's recording (korvanel_record on the simulated sensor)"
octave_run "addpath('$root/build/bench', '$root/bench'); record_bench(60);"
echo
echo "== the PNG readers of playback on the real frame pair, one core (libpng: Linux; zlib: Windows)"
taskset -c 0 build/bench/bench/png_reader_bench --benchmark_counters_tabular=true
echo
echo "== playing a recording back as fast as it reads (korvanel_replay 'fast', one core)"
octave_run "addpath('$root/build/bench', '$root/bench'); replay_bench(5);" taskset -c 0
echo
echo "== scanning the synthetic room into a model (korvanel_fuse) against Open3D's CPU pipeline (four processors, then two)"
fuse="addpath('$root/build/bench', '$root/bench'); fuse_bench(4, []"
if [[ $(nproc) -gt 4 ]]; then
  octave_run "$fuse, '4 processors (taskset)', 25);" taskset -c 0-3
else
  octave_run "$fuse, 'all $(nproc) processors', 25);"
fi
if [[ $(nproc) -gt 2 ]]; then
  octave_run "$fuse, '2 processors (taskset)', 50);" taskset -c 0,1
fi
echo
echo "== scanning live: korvanel_fuse(300) on the simulated sensor at 30 Hz, with the view and without (four processors)"
live=()
[[ $(nproc) -gt 4 ]] && live=(taskset -c 0-3)
XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}" "${live[@]}" xvfb-run -a -s "-screen 0 1400x900x24" \
  octave --no-gui --norc --quiet \
  --eval "graphics_toolkit('qt'); addpath('$root/build/bench', '$root/bench', '$root/tests/octave'); warning('off', 'Korvanel:fuseLost'); fuse_live_bench(300);" \
  2> >(grep -v -e 'ignoring const execution_exception' -e QStandardPaths >&2)
echo
echo "== a smaller mesh: korvanel_write_mesh 'faces', 50000 on a room of about 590,000 vertices against Open3D's simplify_quadric_decimation (one core each)"
octave_run "addpath('$root/build/bench', '$root/bench'); mesh_bench(4.5, '$python', 50000, 0.0112);" taskset -c 0
echo
echo "== the tracking goals: korvanel_fuse against the synthetic scenes' truth and the live simulated sensor"
octave_run "addpath('$root/build/bench', '$root/build/bench/bench/truth', '$root/bench', '$root/tests/octave'); tracking_bench(${KORVANEL_BENCH_FRAME_MS:-});"
echo
echo "== the live preview (graphical Octave on a virtual X server)"
XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}" xvfb-run -a -s "-screen 0 1400x700x24" \
  octave --no-gui --norc --quiet \
  --eval "graphics_toolkit('qt'); addpath('$root/build/bench', '$root/bench'); preview_bench(10);" \
  2> >(grep -v -e 'ignoring const execution_exception' -e QStandardPaths >&2)
