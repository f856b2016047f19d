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
# Wine now and then refuses to start a program while the server of the
# program before is shutting down ("Application could not be started"):
# then, and only then, the program is started again once the server is
# gone.
# (Wine's own messages may come on either stream: the program's output is
# kept, both together, and shown after it.)
output="$(mktemp)"
trap 'rm -f "$output"' EXIT
for attempt in 1 2 3; do
  timeout --kill-after=10 240 "$wine" "$@" >"$output" 2>&1
  status=$?
  cat "$output"
  grep -q 'Application could not be started' "$output" || exit "$status"
  timeout 60 wineserver -w 2>/dev/null
done
exit "$status"
