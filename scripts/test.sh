#!/usr/bin/env bash
# Builds every configuration and runs every test: the unit tests (plain,
# under the address and undefined-behaviour sanitizers, and the scanning
# tests under ThreadSanitizer), the Octave module on the simulated sensor
# and on replayed libfreenect recordings, the Windows modules under Wine, the
# packages, and bounded fuzz runs; the benchmarks are built, not run.
# It takes about twenty-five minutes, of which the Octave soak test is six
# silent minutes and the three fuzz runs six; locally, `ctest --preset octave
# -LE long` leaves out the soak and valgrind runs (CI runs everything).
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all || exit 1

presets=(unit sanitize tsan octave octave-freenect mexw32 mexw64 fuzz)
failed=()
for preset in "${presets[@]}"; do
  echo "=== $preset"
  log="build/$preset.build.log"
  mkdir -p build
  if ! { cmake --preset "$preset" && cmake --build --preset "$preset"; } >"$log" 2>&1; then
    tail -40 "$log"
    failed+=("$preset")
  elif ! ctest --preset "$preset"; then
    failed+=("$preset")
  fi
done

# The release archives, made from the committed tree and tested from the
# archives alone: the Octave package installed into a throwaway prefix on
# each runtime, the Windows archive unzipped and run under Wine (with the
# Windows presets' test hosts).
echo "=== packages"
if ! archives="$(scripts/package.sh build/dist 2>build/package.log)"; then
  tail -40 build/package.log
  failed+=(packages)
else
  tarball="$(grep 'tar.gz$' <<<"$archives")" zip="$(grep 'windows.zip$' <<<"$archives")"
  for runtime in simulated freenect; do
    tests/package/test_octave_package.sh octave-cli "$tarball" "$runtime" || failed+=("package-$runtime")
  done
  tests/package/test_windows_archive.sh "$zip" build/mexw32 build/mexw64 || failed+=(windows-archive)
fi

# The benchmarks are built so that they cannot rot; scripts/bench.sh runs them.
echo "=== bench (build only)"
if ! { cmake --preset bench && cmake --build --preset bench; } >build/bench.build.log 2>&1; then
  tail -40 build/bench.build.log
  failed+=(bench)
fi

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "all presets passed: ${presets[*]}"
