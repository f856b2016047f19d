#!/usr/bin/env bash
# The module in an interactive Octave session, driven through a terminal as
# a person would (tmux: type, press Ctrl-C, read the screen), and Octave
# quitting while the sensor streams.
#   test_session.sh OCTAVE_CLI OCTAVE MODULE_DIR CASES
# CASES: any of loop, preview, quit, fuse, comma-separated.  With
# KORVANEL_FAKENECT_FRAMES set, the session replays a fakenect recording of
# that many frame pairs written first (fakenect's library on the path).
# Cases: Ctrl-C in a loop of captures (and, with "preview", in a running
# korvanel_preview on a virtual X server) returns to the prompt and the
# module keeps giving both frames; a korvanel_fuse scan shows its progress
# within a few seconds, over one line, and Ctrl-C in it keeps its model for
# korvanel_fuse('last') once, with no fusion left open (and written to a
# pipe, the progress is lines, each as it comes); quitting
# while streaming ends Octave within a few seconds, with status 0 and
# nothing printed by the module or its runtime.  Prints a line per case
# with its outcome and time.
set -u
octave_cli="$1" octave="$2" module_dir="$3" cases=",$4,"
export XDG_RUNTIME_DIR="${XDG_RUNTIME_DIR:-$(mktemp -d)}"
scratch="$(mktemp -d)"
socket="$scratch/tmux"
trap 'tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
if [[ -n "${KORVANEL_FAKENECT_FRAMES:-}" ]]; then
  "$octave_cli" --norc --quiet --no-window-system \
    --eval "addpath('$(cd "$(dirname "$0")" && pwd)'); write_fakenect_recording('$scratch/recording', $KORVANEL_FAKENECT_FRAMES);" \
    2>/dev/null
  export FAKENECT_PATH="$scratch/recording"
fi
failures=0 passed=0
report() {  # NAME OK DETAIL
  if [[ "$2" == 1 ]]; then passed=$((passed + 1)); echo "ok   $1 ($3)"; else failures=$((failures + 1)); echo "FAIL $1 ($3)"; fi
}

prompt='^(>>|octave:[0-9]+>) *$'
screen() { tmux -S "$socket" capture-pane -p -t session 2>/dev/null; }
last_line() { screen | grep -v '^ *$' | tail -1; }
# Waits up to SECONDS for the screen to show PATTERN (an extended regex);
# the prompt counts only as the last line, where Octave waits for input.
await() {
  local pattern="$1" seconds="$2" waited=0
  while (( waited < seconds * 10 )); do
    if [[ "$pattern" == "$prompt" ]]; then
      last_line | grep -Eq "$pattern" && return 0
    else
      screen | grep -Eq "$pattern" && return 0
    fi
    sleep 0.1
    waited=$((waited + 1))
  done
  return 1
}
# tmux takes an argument's closing ';' for its own command separator: a
# space after it keeps it Octave's.
type_line() { tmux -S "$socket" send-keys -t session -l "$1 "; tmux -S "$socket" send-keys -t session Enter; }

# The session's Octave: octave-cli, or a graphical Octave on a virtual display.
# Each on a server of its own: a new session on the socket of one whose
# server is still shutting down can find that server gone under it.
sessions=0
start_session() {
  tmux -S "$socket" kill-server 2>/dev/null
  sessions=$((sessions + 1))
  socket="$scratch/tmux-$sessions"
  tmux -S "$socket" new-session -d -s session -x 220 -y 50 "$1"
  await "$prompt" 60 || { echo "no prompt:"; screen; return 1; }
  type_line "addpath('$module_dir'); more('off'); [d, c] = korvanel(1);"
}

# After an interrupt: back at the prompt, and three captures each get both
# frames (so no frame was left held: the frame limit is two).
check_after_interrupt() {
  local name="$1" started=$SECONDS
  tmux -S "$socket" send-keys -t session C-c
  if ! await "$prompt" 20; then report "$name: Ctrl-C returns to the prompt" 0 "screen: $(screen | tail -3 | tr '\n' '|')"; return; fi
  report "$name: Ctrl-C returns to the prompt" 1 "$((SECONDS - started)) s"
  type_line "for k = 1:3, [d, c] = korvanel(2); fprintf('after-interrupt %d%d\n', any(d(:)), any(c(:))); end"
  if await 'after-interrupt 11' 10 && ! screen | grep -Eq 'after-interrupt (0|10|01)'; then
    report "$name: captures afterwards get both frames" 1 "3 captures"
  else
    report "$name: captures afterwards get both frames" 0 "screen: $(screen | grep after-interrupt | tr '\n' '|')"
  fi
  type_line "exit"
}

if [[ "$cases" == *,loop,* ]]; then
  start_session "$octave_cli --norc --quiet --no-history" || exit 1
  type_line "n = 0; while true, [d, c] = korvanel(2); n = n + 1; end"
  sleep 2
  check_after_interrupt "capture loop"
fi

if [[ "$cases" == *,preview,* ]]; then
  # The X server runs beside the terminal, as a user's desktop does, so that
  # Ctrl-C in the terminal reaches Octave alone.
  Xvfb -displayfd 3 -screen 0 1400x700x24 3>"$scratch/display" 2>/dev/null &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; tmux -S "$socket" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT
  for _ in $(seq 50); do [[ -s "$scratch/display" ]] && break; sleep 0.1; done
  start_session "DISPLAY=:$(cat "$scratch/display") $octave --no-gui --norc --quiet --no-history" || exit 1
  type_line "graphics_toolkit('qt'); korvanel_preview"
  sleep 6
  check_after_interrupt "korvanel_preview"
fi

if [[ "$cases" == *,fuse,* ]]; then
  start_session "$octave_cli --norc --quiet --no-history" || exit 1
  # As Octave starts: its pager on, which holds output back until flushed.
  type_line "addpath('$(cd "$(dirname "$0")" && pwd)'); more('on');"
  # A frame count no scan here reaches: only Ctrl-C ends it.  The first
  # count is due a second in, and shown at once (not when the pager lets it
  # go), then written over by the next (in a box that holds every reading:
  # a warning would start a new line).
  started=$SECONDS
  type_line "model = korvanel_fuse(100000, 'voxel', 0.02, 'size', [10 10 10], 'origin', [-5 -5 -5]);"
  if ! await 'korvanel_fuse: [0-9]+ fused, [0-9]+ lost' 60; then
    report "korvanel_fuse: the scan shows its progress" 0 "screen: $(screen | tail -3 | tr '\n' '|')"
  else
    shown=$((SECONDS - started))
    sleep 3
    lines=$(screen | grep -c 'korvanel_fuse: [0-9]* fused')
    report "korvanel_fuse: the scan shows its progress within 8 s, on one line" \
      "$([[ $shown -le 8 && $lines == 1 ]] && echo 1 || echo 0)" "$shown s, $lines lines"
    sleep 2
    started=$SECONDS
    tmux -S "$socket" send-keys -t session C-c
    if await "$prompt" 30 && screen | grep -q 'its model is kept'; then
      report "korvanel_fuse: Ctrl-C returns to the prompt, saying the model is kept" 1 "$((SECONDS - started)) s"
    else
      report "korvanel_fuse: Ctrl-C returns to the prompt, saying the model is kept" 0 "screen: $(screen | tail -3 | tr '\n' '|')"
    fi
    # The model once, with every field; then []; and no fusion left open
    # for 'clear' to free (the scan's was freed as 'last' took its model).
    type_line "m = korvanel_fuse('last'); again = korvanel_fuse('last'); fields = {'vertices', 'faces', 'colours', 'trajectory', 'lost', 'full', 'seconds', 'missed', 'views'};"
    type_line "fprintf('kept-model %d %d %d %d %d\n', isstruct(m) && all(isfield(m, fields)), size(m.trajectory, 1) > 0 && ~isempty(m.faces), m.missed >= 0, isempty(again), korvanel_fuse('clear'))"
    if await 'kept-model [01] [01] [01] [01] [0-9]+' 30 && screen | grep -q 'kept-model 1 1 1 1 0'; then
      report "korvanel_fuse('last') after Ctrl-C: the model once, no fusion left open" 1 "$(screen | grep -o 'stopped part way, after [0-9]* pairs ([0-9]* fused)')"
    else
      report "korvanel_fuse('last') after Ctrl-C: the model once, no fusion left open" 0 "screen: $(screen | tail -4 | tr '\n' '|')"
    fi
  fi
  type_line "exit"
  # Written to a pipe, each count is a line of its own (no backspaces), and
  # comes as it is made: over a scan of five seconds, for three or more.
  timeout 120 "$octave_cli" --norc --quiet --no-history --no-window-system \
    --eval "addpath('$module_dir'); korvanel_fuse(150, 'voxel', 0.02, 'size', [5 4 5]);" 2>/dev/null |
    while IFS= read -r line; do echo "$SECONDS $line"; done >"$scratch/progress"
  counted="$(grep -E '^[0-9]+ korvanel_fuse: [0-9]+ fused, [0-9]+ lost, [0-9]+ missed, [0-9.]+ frames/s$' "$scratch/progress")"
  counts=$(grep -c . <<<"$counted")
  spread=$(( $(tail -1 <<<"$counted" | cut -d' ' -f1) - $(head -1 <<<"$counted" | cut -d' ' -f1) ))
  report "korvanel_fuse: progress written to a pipe is lines, as they come" \
    "$([[ $counts -ge 3 && $spread -ge 3 ]] && ! grep -q $'\b' "$scratch/progress" && echo 1 || echo 0)" \
    "$counts lines over $spread s, $(tr -cd '\b' <"$scratch/progress" | wc -c) backspaces"
fi

# Quitting while streaming: from a script, and typed at the prompt.
if [[ "$cases" == *,quit,* ]]; then
started=$(date +%s.%N)
output="$(timeout 60 "$octave_cli" --norc --quiet --no-history --no-window-system \
  --eval "addpath('$module_dir'); [d, c] = korvanel(1); for i = 1:10, [d, c] = korvanel(2); end; exit" 2>&1)"
status=$?
took=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
# Octave's own farewell on this system is the one line allowed.
printed="$(grep -v 'ignoring const execution_exception' <<<"$output")"
report "exit from a script while streaming" "$([[ $status == 0 && -z "$printed" ]] && awk -v t="$took" 'BEGIN { exit !(t < 10) }' && echo 1 || echo 0)" \
  "status $status, $took s, printed '${printed}'"

start_session "$octave_cli --norc --quiet --no-history; echo octave-ended-\$?; sleep 60" || exit 1
type_line "for i = 1:10, [d, c] = korvanel(2); end"
started=$SECONDS
type_line "exit"
if await 'octave-ended-0' 15; then
  leftover="$(screen | grep -v -E -e '^(>>|octave:[0-9]+>)' -e '^(for i = 1:10|exit)' -e 'octave-ended' -e 'ignoring const execution_exception' -e '^ *$')"
  report "exit typed at the prompt while streaming" "$([[ -z "$leftover" ]] && echo 1 || echo 0)" \
    "$((SECONDS - started)) s, printed '${leftover}'"
else
  report "exit typed at the prompt while streaming" 0 "screen: $(screen | tail -3 | tr '\n' '|')"
fi
fi

echo "$passed passed, $failures failed"
exit $((failures > 0))
