#!/usr/bin/env bash
# Builds every configuration and runs every test: the unit tests (plain and
# under the sanitizers), the Octave module on the simulated sensor and on
# replayed libfreenect recordings, and the Windows modules under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all || exit 1

presets=(unit sanitize octave octave-freenect mexw32 mexw64 fuzz)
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

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "all presets passed: ${presets[*]}"
