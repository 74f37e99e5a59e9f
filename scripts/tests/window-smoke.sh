#!/usr/bin/env bash
# The real program in a real window under Xvfb: it starts against the
# simulated camera, its page calls the backend (seen in the log file), the
# window is not blank, local storage survives a restart (the theme chosen with
# the keyboard in one run is the theme of the next), and Ctrl+Q with nothing
# pending exits with status 0.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
program="$build/app/backend/src/shell/kovaexport"
sim="$build/tools/camera-sim/camera-sim"
for tool in xvfb-run xdotool import; do
  command -v "$tool" >/dev/null || { echo "window-smoke: skipped: $tool not installed"; exit 0; }
done
[[ -x "$program" ]] || { echo "window-smoke: skipped: program not built"; exit 0; }

work="$(mktemp -d)"
sim_pid=""
cleanup() { [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null || true; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home"; mkdir -p "$HOME"
unset XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME
export KOVA_LOG=debug
# The toolkit and the web view keep memory until exit by design; leak reports
# of theirs would only hide the exit status this test is about.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
log="$HOME/.local/state/com.tebrin.kovaexport/logs/kova.log"

if [[ -x "$sim" && -x "$root/scripts/make-sample-card" ]]; then
  "$root/scripts/make-sample-card" "$work/card" >/dev/null
  "$sim" --card "$work/card" >"$work/sim.out" 2>/dev/null &
  sim_pid=$!
  for _ in $(seq 100); do [[ -s "$work/sim.out" ]] && break; sleep 0.05; done
  export KOVA_CAMERA_URL="$(head -1 "$work/sim.out")"
fi

passed=0; failed=0
check() { if eval "$2"; then passed=$((passed+1)); echo "ok - $1"; else failed=$((failed+1)); echo "not ok - $1"; fi; }

# One run: start, wait for the log line $1, screenshot, type the keys $3 (if
# any), Ctrl+Q; leaves the exit status in $work/rc.
run_once() {
  local want="$1" shot="$2" keys="${3:-}"
  KOVA_SMOKE_KEYS="$keys" xvfb-run -a -s "-screen 0 1024x800x24" bash -c '
    "$0" >"$3/stdout" 2>"$3/stderr" & p=$!
    for _ in $(seq 200); do grep -q "$1" "$4" 2>/dev/null && break; sleep 0.1; done
    sleep 1
    import -window root "$2"; [ -n "${KOVA_SMOKE_SHOT:-}" ] && cp "$2" "$KOVA_SMOKE_SHOT"
    wid="$(xdotool search --onlyvisible --name KovaExport | head -1)"
    [ -n "$wid" ] && xdotool windowfocus "$wid" 2>/dev/null
    if [ -n "$KOVA_SMOKE_KEYS" ]; then
      for k in $KOVA_SMOKE_KEYS; do xdotool key "$k"; sleep 0.3; done
      sleep 1
    fi
    xdotool key ctrl+q
    for _ in $(seq 100); do kill -0 $p 2>/dev/null || break; sleep 0.1; done
    kill $p 2>/dev/null
    wait $p; echo $? >"$3/rc"' "$program" "$want" "$shot" "$work" "$log" || true
}

# From the page's start the keyboard reaches the rail's camera tab, then the
# settings button (the other tabs are disabled): open the settings, then the
# third theme button, "暗黑".
dark_keys="Tab Tab Return Tab Tab Tab Return"
run_once "discover_cameras" "$work/shot1.png" "$dark_keys"
check "the page's first call reaches the backend and the log file" "grep -q discover_cameras '$log'"
check "the log file stands in the XDG log folder" "[[ -s '$log' ]]"
colours="$(convert "$work/shot1.png" -format '%k' info: 2>/dev/null || echo 0)"
check "the window is not blank ($colours colours)" "[[ '$colours' -gt 8 ]]"
check "Ctrl+Q with nothing pending exits with status 0" "[[ \"\$(cat '$work/rc')\" == 0 ]]"

brightness() { convert "$1" -colorspace gray -format '%[fx:int(mean*100)]' info: 2>/dev/null || echo -1; }
light="$(brightness "$work/shot1.png")"
# The next run waits for its own first call, not the line the last run left.
mv "$log" "$log.run1"
run_once "discover_cameras" "$work/shot2.png"
dark="$(brightness "$work/shot2.png")"
check "local storage written in one run is read back in the next (the dark theme chosen stays: $light% then $dark% bright)" "(( $dark >= 0 && $dark < $light - 20 ))"
echo "window-smoke: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
