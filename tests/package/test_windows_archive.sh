#!/usr/bin/env bash
# The Windows archive, unzipped into a temporary folder and tested from
# there alone: its checksums, its contents, and each module's DLL tables and
# case tables under 32- and 64-bit Wine, the room and fusion cores against
# the Linux reference (the test hosts, stand-ins and the reference's
# program come from the build folders; the modules under test are the
# archive's).
#   test_windows_archive.sh ZIP MEXW32_BUILD MEXW64_BUILD
set -u
zip="$(realpath "$1")" build32="$(realpath "$2")" build64="$(realpath "$3")"
here="$(cd "$(dirname "$0")" && pwd)"
root="$here/../.."
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failures=0 passed=0
report() { if [[ "$2" == 1 ]]; then passed=$((passed + 1)); echo "ok   $1"; else failures=$((failures + 1)); echo "FAIL $1"; fi; }

unzip -q "$zip" -d "$scratch"
folder="$(find "$scratch" -mindepth 1 -maxdepth 1 -type d | head -1)"
cd "$folder"
report "SHA256SUMS holds" "$(sha256sum --quiet -c SHA256SUMS >/dev/null 2>&1 && echo 1 || echo 0)"
listed="$(awk '{ print $2 }' SHA256SUMS | sort)"
present="$(find . -type f ! -name SHA256SUMS | sed 's|^\./||' | sort)"
report "SHA256SUMS lists every other file" "$([[ "$listed" == "$present" ]] && echo 1 || echo 0)"
cores="korvanel_pointcloud_core korvanel_align_core korvanel_images_core korvanel_record_core korvanel_file_core korvanel_fuse_core korvanel_room_core korvanel_mesh_core korvanel_replay_core korvanel_frameinfo_core"
wanted="korvanel.mexw32 korvanel.mexw64 $(for c in $cores; do echo "$c.mexw32 $c.mexw64"; done) README.txt LICENSE
korvanel_runtime_w32.dll korvanel_runtime_w64.dll
$(cd "$root/matlab" && find . -name '*.m' | sed 's|^\./||')"
missing=""
for f in $wanted; do [[ -f "$f" ]] || missing+=" $f"; done
report "holds the modules, the MATLAB-side files, README.txt and LICENSE${missing:+ (missing:$missing)}" "$([[ -z "$missing" ]] && echo 1 || echo 0)"
report "no test stand-in shipped" "$(ls | grep -Eiq '^(libmx|libmex|MSRKinectNUI)\.dll$' && echo 0 || echo 1)"

wine="$(command -v wine)"
for bits in 32 64; do
  build="build$bits"
  build="${!build}"
  prefix="$( [[ $bits == 32 ]] && echo i686 || echo x86_64)-w64-mingw32"
  module="$folder/korvanel.mexw$bits"
  for dll in "$module" $(for c in $cores; do echo "$folder/$c.mexw$bits"; done) "$folder/korvanel_runtime_w$bits.dll"; do
    report "$(basename "$dll"): DLL tables" "$("$root/tests/wine/check_dll_tables.sh" "$prefix-objdump" "$dll" >/dev/null && echo 1 || echo 0)"
  done
  for table in gateway_cases capture_cases fault_cases; do
    output="$("$root/tests/wine/run_wine.sh" "$wine" "$build" test-host-standins/wine_host.exe "Z:$module" \
              "Z:$root/tests/cases/$table.txt" "$table" 2>&1)"
    report "mexw$bits: $table under Wine ($(tail -1 <<<"$output"))" "$(grep -q ' 0 failed' <<<"$output" && echo 1 || echo 0)"
  done
  output="$("$root/tests/wine/run_wine.sh" "$wine" "$build" test-host-standins/wine_pointcloud.exe \
            "Z:$folder/korvanel_pointcloud_core.mexw$bits" "Z:$folder/korvanel_align_core.mexw$bits" \
            "Z:$folder/korvanel_images_core.mexw$bits" pointcloud_nominal.bin pointcloud_no_colour.bin pointcloud_turned.bin 2>&1)"
  report "mexw$bits: the frame cores' cases under Wine ($(tail -1 <<<"$output"))" "$(grep -q ' 0 failed' <<<"$output" && echo 1 || echo 0)"
  # A folder for each core: the test moves a link into its folder's place.
  "$root/tests/octave/run_octave.sh" "$(command -v octave-cli)" "$root/matlab" write_replay_expected \
    "$scratch/replay$bits" >/dev/null 2>&1
  output="$("$root/tests/wine/run_wine.sh" "$wine" "$build" test-host-replay/wine_replay.exe "Z:$module" \
            "Z:$folder/korvanel_replay_core.mexw$bits" "Z:$scratch/replay$bits" "Z:$scratch/replay$bits/expected.bin" 2>&1)"
  report "mexw$bits: playback without the SDK under Wine ($(tail -1 <<<"$output"))" "$(grep -q ' 0 failed' <<<"$output" && echo 1 || echo 0)"
  "$build/native/scan_reference" "$scratch/scan-reference.bin" "$scratch/scan-reference.fusion" >/dev/null
  for core in room fuse; do
    output="$("$root/tests/wine/run_wine.sh" "$wine" "$build" test-host-standins/wine_scan.exe $core \
              "Z:$folder/korvanel_${core}_core.mexw$bits" $([[ $core == fuse ]] && echo "Z:$folder/korvanel_room_core.mexw$bits") \
              "Z:$root/tests/cases/helper_error_cases.txt" "Z:$scratch/scan-reference.bin" 2>&1)"
    report "mexw$bits: the $core core under Wine against Linux's ($(tail -1 <<<"$output"))" "$(grep -q ' 0 failed' <<<"$output" && echo 1 || echo 0)"
  done
done
echo "$passed passed, $failures failed"
exit $((failures > 0))
