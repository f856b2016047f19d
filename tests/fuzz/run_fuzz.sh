#!/usr/bin/env bash
# A bounded fuzz run: the committed corpus seeds it, new inputs go to a
# scratch folder, and any finding (crash, leak, time-out) fails the run.
#   run_fuzz.sh FUZZER CORPUS SECONDS [libFuzzer options...]
set -uo pipefail
# Absolute before the change of folder below, so relative paths work.
fuzzer="$(realpath "$1")" corpus="$(realpath "$2")" seconds="$3"
shift 3
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/new"
cd "$scratch"
"$fuzzer" -max_total_time="$seconds" -print_final_stats=1 -timeout=10 -rss_limit_mb=2048 \
  "$@" "$scratch/new" "$corpus" >"$scratch/log" 2>&1
status=$?
grep -v -E '^#[0-9]+[[:space:]]+(NEW|REDUCE|pulse)' "$scratch/log" | tail -40
echo "corpus: $(ls "$corpus" | wc -l) committed inputs, $(ls "$scratch/new" | wc -l) new in this run"
exit "$status"
