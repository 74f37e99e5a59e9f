#!/usr/bin/env bash
# A whole session in the real program under Xvfb against the simulated
# camera (app/e2e/window-e2e.mjs through WebKitWebDriver): connect, browse a
# folder with JPEG and HIF thumbnails, the lightbox, an export with a
# same-name conflict answered in the window, deleting two files, and Ctrl+Q
# during an export. Screenshots of every step are kept in
# $KOVA_BUILD_DIR/window-e2e/shots (replaced on each run).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
program="$build/app/backend/src/shell/kovaexport"
sim="$build/tools/camera-sim/camera-sim"
card_tool="$build/tools/camera-sim/camera-sim-card"
fail() { echo "window-e2e: $*"; echo "window-e2e: 0 passed, 1 failed"; exit 1; }
# A missing tool fails the suite: it never passes as skipped.
for tool in xvfb-run xdotool import convert node WebKitWebDriver; do
  command -v "$tool" >/dev/null || fail "$tool not installed (scripts/bootstrap)"
done
for bin in "$program" "$sim" "$card_tool"; do
  [[ -x "$bin" ]] || fail "$bin not built"
done

work="$(mktemp -d)"
sim_pid=""
cleanup() {
  [[ -n "$sim_pid" ]] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME

"$root/scripts/make-sample-card" "$work/card" --photos 0 --raw-kb 64 --tool "$card_tool" >/dev/null
# A large photo with a small embedded thumbnail: over a link of 1 MB/s its
# export stays busy for several seconds while the quit request is tried.
convert -size 2000x1500 xc:gray +noise Random -quality 100 "$work/big.jpg"
convert "$work/big.jpg" -resize 160x120 "$work/big-thumb.jpg"
"$card_tool" jpeg --image "$work/big.jpg" --thumb "$work/big-thumb.jpg" --out "$work/card/sd/DCIM/100CANON/BIG.JPG"

"$sim" --card "$work/card" --rate 1000000 >"$work/sim.out" 2>/dev/null &
sim_pid=$!
for _ in $(seq 100); do [[ -s "$work/sim.out" ]] && break; sleep 0.05; done
[[ -s "$work/sim.out" ]] || fail "camera-sim did not start"

out="$build/window-e2e"
rm -rf "$out"
mkdir -p "$out"
status=0
xvfb-run -a -s "-screen 0 1280x860x24" node "$root/app/e2e/window-e2e.mjs" "$program" "$(head -1 "$work/sim.out")" \
  "$work/card" "$work/run" >"$out/run.out" 2>&1 || status=$?
cp -r "$work/run/shots" "$out/" 2>/dev/null || true
cp "$work/run/program.stderr" "$out/" 2>/dev/null || true
cat "$out/run.out"
grep -q '^window-e2e: [0-9]* passed, 0 failed$' "$out/run.out" && [[ $status -eq 0 ]]
