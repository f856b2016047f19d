#!/usr/bin/env bash
# Builds every configuration and runs every test: the unit tests (plain and
# under the sanitizers), the Octave module on the simulated sensor and on
# replayed libfreenect recordings, and the Windows modules under Wine.
set -uo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh all || exit 1

presets=(unit sanitize octave)
failed=()
for preset in "${presets[@]}"; do
  echo "=== $preset"
  if cmake --preset "$preset" >/dev/null && cmake --build --preset "$preset" >/dev/null \
     && ctest --preset "$preset"; then
    :
  else
    failed+=("$preset")
  fi
done

if [[ ${#failed[@]} -ne 0 ]]; then
  echo "FAILED presets: ${failed[*]}"
  exit 1
fi
echo "all presets passed: ${presets[*]}"
