#!/usr/bin/env bash
# The real program in a real window under Xvfb: it starts against the
# simulated camera, its page calls the backend (seen in the log file), the
# window is not blank, local storage survives a restart (the theme chosen with
# the keyboard in one run is the theme of the next), and Ctrl+Q with nothing
# pending exits with status 0. Then the window shell's own suite
# (app/e2e/window-shell.mjs, through WebKitWebDriver): window name and class,
# editing keys, the origin check, reply ordering, reload and a killed web
# process during an export, the quit guard up to a clean exit, and the
# program's one-per-profile guard (a second start raises the window; a first
# start that cannot listen for later ones says so over its window).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program="$build/app/backend/src/shell/kovaexport"
require_tool xvfb-run xdotool xprop import node python3 WebKitWebDriver "$program" "$sim"

test_home
unset XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME
export KOVA_LOG=debug
# The toolkit and the web view keep memory until exit by design; leak reports
# of theirs would only hide the exit status this test is about.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:+$UBSAN_OPTIONS:}print_stacktrace=1"
log="$HOME/.local/state/com.tebrin.kovaexport/logs/kova.log"

"$root/scripts/make-sample-card" "$work/card" >/dev/null
start_camera_sim --card "$work/card"
export KOVA_CAMERA_URL="$sim_url"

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
# The shell suite: a card of small files and one large one on a camera slowed
# to 20000 bytes/s, so an export stays busy while the window is tried.
slow="$work/slow-card/sd/DCIM/100CANON"
mkdir -p "$slow"
for n in $(seq -f "S%g" 24); do head -c 1000 /dev/urandom >"$slow/$n.JPG"; done
head -c 3000000 /dev/urandom >"$slow/BIG.JPG"
start_camera_sim --card "$work/slow-card" --rate 20000
mkdir -p "$work/shell"
if xvfb-run -a -s "-screen 0 1024x800x24" node "$root/app/e2e/window-shell.mjs" "$program" "$sim_url" \
    "$work/slow-card" "$work/shell" >"$work/shell.out" 2>&1; then
  shell_ok=1
else
  shell_ok=0
fi
sed 's/^/  /' "$work/shell.out"
# Screenshots for a look, when asked for.
[[ -n "${KOVA_SMOKE_SHOT:-}" ]] && cp "$work/shell/window.png" "${KOVA_SMOKE_SHOT%.png}-shell.png" 2>/dev/null || true
[[ -n "${KOVA_SMOKE_SHOT:-}" ]] && cp "$work/shell/listen-failure.png" "${KOVA_SMOKE_SHOT%.png}-listen-failure.png" 2>/dev/null || true
check "the window shell suite passes" "[[ $shell_ok == 1 ]]"

summary
