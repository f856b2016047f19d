#!/usr/bin/env bash
# Runs a Windows program of the build folder under Wine, in a Wine prefix of
# that folder's own (made on first use), with a hang guard:
#   run_wine.sh WINE BUILD_DIR PROGRAM [ARGUMENT...]
set -u
wine="$1" build_dir="$2"
shift 2
export WINEPREFIX="$build_dir/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export DISPLAY=""
if [[ ! -f "$WINEPREFIX/system.reg" ]]; then
  timeout 240 "$wine" wineboot --init >/dev/null 2>&1
  timeout 60 wineserver -w 2>/dev/null
fi
cd "$build_dir"
timeout --kill-after=10 240 "$wine" "$@"
