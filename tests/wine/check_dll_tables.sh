#!/usr/bin/env bash
# Fails unless the module DLL exports exactly mexFunction and imports only
# the host's and the SDK's entry points it uses, plus the system's own DLLs.
#   check_dll_tables.sh OBJDUMP MODULE
# The helpers' cores (korvanel_<name>_core) import from the host alone:
# what they create depends on their outputs (none for the record core).
set -euo pipefail
objdump="$1" module="$2"
dump="$("$objdump" -p "$module")"

if [[ "$(basename "$module")" == korvanel_*_core.* ]]; then
  expected_imports="libmx.dll:mxGetNumberOfElements
libmx.dll:mxGetPr
libmx.dll:mxIsComplex
libmx.dll:mxIsDouble
libmx.dll:mxIsSparse
libmex.dll:mexErrMsgIdAndTxt"
  if [[ "$(basename "$module")" != korvanel_record_core.* ]]; then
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
libmex.dll:mexLock
MSRKinectNUI.dll:NuiImageStreamGetNextFrame
MSRKinectNUI.dll:NuiImageStreamOpen
MSRKinectNUI.dll:NuiImageStreamReleaseFrame
MSRKinectNUI.dll:NuiInitialize"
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
    libmx.dll|libmex.dll|MSRKinectNUI.dll) ;;
    *) [[ "$dll" =~ $system_dlls ]] || { echo "FAIL unexpected import of $dll"; status=1; } ;;
  esac
done
ours="$(grep -E '^(libmx|libmex|MSRKinectNUI)\.dll:' <<<"$imports" || true)"
if [[ "$ours" != "$(sort <<<"$expected_imports")" ]]; then
  echo "FAIL host and SDK imports differ:"
  diff <(sort <<<"$expected_imports") <(echo "$ours") || true
  status=1
fi
if [[ "$exports" != "mexFunction" ]]; then
  echo "FAIL exports are: $(echo $exports)"
  status=1
fi
[[ $status -eq 0 ]] && echo "1 passed, 0 failed" || echo "0 passed, 1 failed"
exit $status
