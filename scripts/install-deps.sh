#!/usr/bin/env bash
# Installs, on Debian, whatever the builds and tests need and is not there yet.
# Usage: scripts/install-deps.sh [demo|bench|all]   (default: all)
#   demo: what the Octave module, its helpers and the demo need;
#   bench: that and what the benchmarks need (no Windows or fuzzing tools).
set -euo pipefail

what="${1:-all}"
packages=(cmake g++ make pkg-config octave liboctave-dev libpng-dev)
if [[ "$what" == bench ]]; then
  packages+=(libbenchmark-dev xvfb xauth python3-open3d)
fi
if [[ "$what" == all ]]; then
  packages+=(googletest libgtest-dev libbenchmark-dev
             g++-mingw-w64-i686 g++-mingw-w64-x86-64 binutils-mingw-w64-i686 binutils-mingw-w64-x86-64
             wine wine32 wine64
             libfreenect-dev libusb-1.0-0-dev freenect libz-mingw-w64-dev
             clang valgrind
             xvfb xauth imagemagick python3-xlib python3-open3d tmux zip unzip)
fi

sudo=""
[[ $(id -u) -ne 0 ]] && sudo="sudo"
updated=""
install_missing() {
  local missing=()
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
  done
  [[ ${#missing[@]} -eq 0 ]] && return 0
  if [[ " ${missing[*]} " == *" wine32 "* ]] && ! dpkg --print-foreign-architectures | grep -qx i386; then
    $sudo dpkg --add-architecture i386
    updated=""
  fi
  echo "installing: ${missing[*]}"
  [[ -n "$updated" ]] || { $sudo apt-get update -qq; updated=yes; }
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}" >/dev/null
}

install_missing "${packages[@]}"
# The fuzz build's sanitizer runtimes come with the clang just installed,
# whichever version the release has.
if [[ "$what" == all ]]; then
  clang_major="$(clang -dumpversion | cut -d. -f1)"
  install_missing "libclang-rt-${clang_major}-dev"
fi
