#!/usr/bin/env bash
# Fails unless the module DLL exports exactly mexFunction and imports only
# the host's entry points it uses, plus the system's own DLLs: the sensor
# runtime (korvanel_runtime_w32/w64.dll, which binds the SDK's) is bound when first
# needed, so that the module loads where neither is installed.
#   check_dll_tables.sh OBJDUMP MODULE
# The helpers' cores (korvanel_<name>_core) import from the host alone:
# what they create depends on their outputs (none for the record and the
# file cores; the file core takes its bytes as uint8, the mesh core its
# colours).
# The runtime DLL exports the runtime's calls and imports nothing but
# the system's.
set -euo pipefail
objdump="$1" module="$2"
dump="$("$objdump" -p "$module")"
expected_exports="mexFunction"

if [[ "$(basename "$module")" == korvanel_runtime_*.dll ]]; then
  expected_imports=""
  expected_exports="$(printf '%s\n' KorvanelChooseReplay KorvanelGetReplayState KorvanelGetSensorState \
                      KorvanelSetLed KorvanelSetTilt NuiImageStreamGetNextFrame \
                      NuiImageStreamOpen NuiImageStreamReleaseFrame NuiInitialize)"
elif [[ "$(basename "$module")" == korvanel_replay_core.* ]]; then
  expected_imports="libmx.dll:mxCreateDoubleMatrix_700
libmx.dll:mxGetNumberOfElements
libmx.dll:mxGetPr
libmx.dll:mxIsComplex
libmx.dll:mxIsDouble
libmx.dll:mxIsSparse
libmex.dll:mexErrMsgIdAndTxt
libmex.dll:mexLock"
elif [[ "$(basename "$module")" == korvanel_frameinfo_core.* ]]; then
  expected_imports="libmx.dll:mxCreateDoubleMatrix_700
libmx.dll:mxGetNumberOfElements
libmx.dll:mxGetPr
libmx.dll:mxIsComplex
libmx.dll:mxIsDouble
libmx.dll:mxIsSparse
libmex.dll:mexErrMsgIdAndTxt"
elif [[ "$(basename "$module")" == korvanel_*_core.* ]]; then
  expected_imports="libmx.dll:mxGetNumberOfElements
libmx.dll:mxGetPr
libmx.dll:mxIsComplex
libmx.dll:mxIsDouble
libmx.dll:mxIsSparse
libmex.dll:mexErrMsgIdAndTxt"
  if [[ "$(basename "$module")" == korvanel_fuse_core.* ]]; then
    expected_imports+="
libmex.dll:mexAtExit
libmx.dll:mxCreateDoubleMatrix_700
libmx.dll:mxCreateNumericArray_700
libmx.dll:mxGetData"
  elif [[ "$(basename "$module")" == korvanel_room_core.* ]]; then
    expected_imports+="
libmx.dll:mxCreateDoubleMatrix_700
libmx.dll:mxCreateNumericArray_700"
  elif [[ "$(basename "$module")" == korvanel_file_core.* ]]; then
    expected_imports+="
libmx.dll:mxGetData
libmx.dll:mxIsUint8"
  elif [[ "$(basename "$module")" == korvanel_mesh_core.* ]]; then
    expected_imports+="
libmx.dll:mxCreateDoubleMatrix_700
libmx.dll:mxCreateNumericArray_700
libmx.dll:mxGetData
libmx.dll:mxIsUint8"
  elif [[ "$(basename "$module")" == korvanel_record_core.* ]]; then
    expected_imports+="
libmex.dll:mexAtExit
libmx.dll:mxCreateDoubleMatrix_700"
  else
    expected_imports+="
libmx.dll:mxCreateDoubleMatrix_700
libmx.dll:mxCreateNumericArray_700
libmx.dll:mxGetData"
  fi
else
expected_imports="libmx.dll:mxCreateDoubleMatrix_700
libmx.dll:mxCreateNumericArray_700
libmx.dll:mxGetNumberOfElements
libmx.dll:mxGetPr
libmx.dll:mxIsComplex
libmx.dll:mxIsDouble
libmx.dll:mxIsSparse
libmex.dll:mexErrMsgIdAndTxt
libmex.dll:mexLock"
fi
system_dlls='^(KERNEL32|kernel32|msvcrt|api-ms-win-crt-[a-z0-9-]+)\.dll$'

# objdump lists each imported DLL as "DLL Name: X" followed by hint/name rows.
imports="$(awk '
  /DLL Name:/ { dll = $3; next }
  /^$/ { dll = "" }
  dll != "" && /^\t[0-9a-f]+\t/ { print dll ":" $NF }' <<<"$dump" | sort -u)"
dlls="$(awk '/DLL Name:/ { print $3 }' <<<"$dump" | sort -u)"
exports="$(awk '/\[Ordinal\/Name Pointer\] Table/ { on = 1; next } on && /^\t\[/ { print $NF; next } on { on = 0 }' <<<"$dump" | sort -u)"

status=0
for dll in $dlls; do
  case "$dll" in
    libmx.dll|libmex.dll) ;;
    *) [[ "$dll" =~ $system_dlls ]] || { echo "FAIL unexpected import of $dll"; status=1; } ;;
  esac
done
ours="$(grep -E '^(libmx|libmex)\.dll:' <<<"$imports" || true)"
if [[ "$ours" != "$(sort <<<"$expected_imports")" ]]; then
  echo "FAIL host imports differ:"
  diff <(sort <<<"$expected_imports") <(echo "$ours") || true
  status=1
fi
if [[ "$exports" != "$(sort <<<"$expected_exports")" ]]; then
  echo "FAIL exports are: $(echo $exports)"
  status=1
fi
[[ $status -eq 0 ]] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
