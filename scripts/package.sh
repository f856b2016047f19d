#!/usr/bin/env bash
# Makes the two release archives from a clean tree (the committed files of
# HEAD; uncommitted changes are left out) and prints their paths:
#   dist/korvanel-VERSION.tar.gz         the Octave package (pkg install)
#   dist/korvanel-VERSION-windows.zip    korvanel.mexw32/.mexw64 for MATLAB
# VERSION is the CMake project version, defined once in CMakeLists.txt.
# Usage: scripts/package.sh [OUTPUT_FOLDER]   (default: dist)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
out="$(realpath -m "${1:-$root/dist}")"
cd "$root"
version="$(sed -n 's/^project(korvanel VERSION \([0-9.]*\) .*/\1/p' CMakeLists.txt)"
[[ -n "$version" ]] || { echo "no version in CMakeLists.txt" >&2; exit 1; }
[[ -z "$(git status --porcelain --untracked-files=no)" ]] || echo "note: uncommitted changes are not packaged" >&2

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/tree"
git archive HEAD | tar -x -C "$work/tree"
tree="$work/tree"
fill() {  # TEMPLATE OUTPUT: the version and today's date in
  sed -e "s/@VERSION@/$version/g" -e "s/@DATE@/$(date +%F)/g" "$1" >"$2"
}

# The MATLAB-side files with the version in the help text, as the builds
# copy them.
matlab_files="$(cd "$tree/matlab" && find . -name '*.m' | sed 's|^\./||' | sort)"
matlab="$work/matlab"
for f in $matlab_files; do
  mkdir -p "$matlab/$(dirname "$f")"
  sed -e "s/@PROJECT_VERSION@/$version/g" "$tree/matlab/$f" >"$matlab/$f"
done

# The Octave package.
name="korvanel-$version"
package="$work/$name"
mkdir -p "$package/inst" "$package/src"
for f in $matlab_files; do
  mkdir -p "$package/inst/$(dirname "$f")"
  cp "$matlab/$f" "$package/inst/$f"
done
cp "$tree/LICENSE" "$package/COPYING"
cp "$tree/README.md" "$package/"
cp -r "$tree/docs" "$package/"
cp "$tree/packaging/INDEX" "$tree/packaging/post_install.m" "$package/"
fill "$tree/packaging/DESCRIPTION.in" "$package/DESCRIPTION"
fill "$tree/packaging/NEWS.in" "$package/NEWS"
cp "$tree/packaging/Makefile" "$tree/packaging/FILES" "$tree/sources.mk" "$package/src/"
for dir in gateway sensor platform frames/geometry frames/scan frames/io frames/scenes frames/support helpers runtimes/common runtimes/replay runtimes/simulated runtimes/freenect; do
  mkdir -p "$package/src/$dir"
  cp "$tree/$dir"/*.{h,cpp} "$package/src/$dir/" 2>/dev/null || true
done
rm -f "$package/src/runtimes/freenect/freenect.cmake"
mkdir -p "$out"
tar -C "$work" -czf "$out/$name.tar.gz" "$name"

# The Windows archive, with checksums of every other file: the Windows
# modules built in the clean tree.
for preset in mexw32 mexw64; do
  (cd "$tree" && cmake --preset "$preset" -DKORVANEL_UNIT_TESTS_UNDER_WINE=OFF >/dev/null &&
   cmake --build --preset "$preset" >/dev/null)
done
windows="$work/$name-windows"
mkdir -p "$windows"
for preset in mexw32 mexw64; do
  cp "$tree/build/$preset"/korvanel*.mexw* "$tree/build/$preset"/korvanel_runtime_w*.dll "$windows/"
done
for f in $matlab_files; do
  mkdir -p "$windows/$(dirname "$f")"
  cp "$matlab/$f" "$windows/$f"
done
cp "$tree/LICENSE" "$windows/LICENSE"
fill "$tree/packaging/README.txt.in" "$windows/README.txt"
(cd "$windows" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort | xargs sha256sum >SHA256SUMS)
rm -f "$out/$name-windows.zip"
(cd "$work" && zip -qr "$out/$name-windows.zip" "$name-windows")

echo "$out/$name.tar.gz"
echo "$out/$name-windows.zip"
