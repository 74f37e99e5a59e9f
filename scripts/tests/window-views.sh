#!/usr/bin/env bash
# The views in the real program under Xvfb against the simulated camera
# (app/e2e/window-views.mjs through WebKitWebDriver): the size the window
# opens at on a large and on a small screen, then every view in both themes
# at four widths. Screenshots are kept in $KOVA_BUILD_DIR/window-views.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
program="$build/app/backend/src/shell/kovaexport"
require_tool xvfb-run xdotool node WebKitWebDriver "$program" "$sim" "$card_tool"

export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"
unset XDG_STATE_HOME XDG_DATA_HOME XDG_CACHE_HOME XDG_CONFIG_HOME

"$root/scripts/make-sample-card" "$work/card" --photos 12 --tool "$card_tool" >/dev/null
start_camera_sim --card "$work/card"

out="$build/window-views"
rm -rf "$out"
mkdir -p "$out"
passed=0 failed=0
for screen in 1280x860 1024x700; do
  mode=""
  [[ $screen == 1024x700 ]] && mode="--size-only"
  status=0
  xvfb-run -a -s "-screen 0 ${screen}x24" node "$root/app/e2e/window-views.mjs" "$program" "$sim_url" \
    "$work/run-$screen" "$screen" $mode >"$out/run-$screen.out" 2>&1 || status=$?
  cp -r "$work/run-$screen/shots" "$out/shots-$screen" 2>/dev/null || true
  cat "$out/run-$screen.out"
  line="$(grep -E '^window-views: [0-9]+ passed, [0-9]+ failed$' "$out/run-$screen.out" || true)"
  if [[ -z $line ]]; then
    failed=$((failed + 1))
    continue
  fi
  read -r p f < <(sed -E 's/^window-views: ([0-9]+) passed, ([0-9]+) failed$/\1 \2/' <<<"$line")
  passed=$((passed + p)) failed=$((failed + f))
  [[ $status -eq 0 || $f -gt 0 ]] || failed=$((failed + 1))
done
echo "$passed passed, $failed failed"
[[ $failed -eq 0 ]]
