#!/usr/bin/env bash
# Installs, on Debian, whatever the builds and tests need and is not there yet.
# Usage: scripts/install-deps.sh [demo|all]   (default: all)
set -euo pipefail

what="${1:-all}"
packages=(cmake g++ make pkg-config octave liboctave-dev)
if [[ "$what" == all ]]; then
  packages+=(googletest libgtest-dev libbenchmark-dev
             g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
             wine wine32 wine64
             libfreenect-dev freenect
             clang libclang-rt-14-dev valgrind
             xvfb xauth imagemagick python3-xlib)
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
if [[ " ${missing[*]} " == *" wine32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
