#!/usr/bin/env bash
# A whole session in the real program under Xvfb against the simulated
# camera (app/e2e/window-e2e.mjs through WebKitWebDriver): connect, browse a
# folder with JPEG and HIF thumbnails, the lightbox, an export with a
# same-name conflict answered in the window, deleting two files, and Ctrl+Q
# during an export. Screenshots of every step are kept in
# $KOVA_BUILD_DIR/window-e2e/shots (replaced on each run).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program="$build/app/backend/src/shell/kovaexport"
require_tool xvfb-run xdotool import convert node WebKitWebDriver "$program" "$sim" "$card_tool"

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME

"$root/scripts/make-sample-card" "$work/card" --photos 0 --raw-kb 64 --tool "$card_tool" >/dev/null
# A large photo with a small embedded thumbnail: over a link of 1 MB/s its
# export stays busy for several seconds while the quit request is tried.
convert -size 2000x1500 xc:gray +noise Random -quality 100 "$work/big.jpg"
convert "$work/big.jpg" -resize 160x120 "$work/big-thumb.jpg"
"$card_tool" jpeg --image "$work/big.jpg" --thumb "$work/big-thumb.jpg" --out "$work/card/sd/DCIM/100CANON/BIG.JPG"

start_camera_sim --card "$work/card" --rate 1000000

out="$build/window-e2e"
rm -rf "$out"
mkdir -p "$out"
status=0
xvfb-run -a -s "-screen 0 1280x860x24" node "$root/app/e2e/window-e2e.mjs" "$program" "$sim_url" \
  "$work/card" "$work/run" >"$out/run.out" 2>&1 || status=$?
cp -r "$work/run/shots" "$out/" 2>/dev/null || true
cp "$work/run/program.stderr" "$out/" 2>/dev/null || true
cat "$out/run.out"
grep -q '^window-e2e: [0-9]* passed, 0 failed$' "$out/run.out" && [[ $status -eq 0 ]]
