#!/usr/bin/env bash
# The built front end in headless Chromium against the real backend, served by
# kova-devhost; with the simulated camera when it is built.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
devhost="$build/tools/kova-devhost/kova-devhost"
sim="$build/tools/camera-sim/camera-sim"
command -v chromium >/dev/null || { echo "browser: skipped: chromium not installed"; exit 0; }
[[ -f "$root/app/dist/index.html" ]] || { echo "browser: app/dist missing (run npm run build)"; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home"; mkdir -p "$HOME"

if [[ -x "$sim" && -x "$root/scripts/make-sample-card" ]]; then
  "$root/scripts/make-sample-card" "$work/card" >/dev/null
  "$sim" --card "$work/card" >"$work/sim.out" 2>"$work/sim.err" &
  pids+=("$!")
  for _ in $(seq 100); do [[ -s "$work/sim.out" ]] && break; sleep 0.05; done
  export KOVA_CAMERA_URL="$(head -1 "$work/sim.out")"
  export KOVA_BROWSER_SCENARIO="$root/app/e2e/camera-scenario.mjs"
  export KOVA_TEST_CARD="$work/card"
fi

"$devhost" >"$work/devhost.out" 2>"$work/devhost.err" &
pids+=("$!")
for _ in $(seq 100); do [[ -s "$work/devhost.out" ]] && break; sleep 0.05; done
url="$(head -1 "$work/devhost.out")"
[[ -n "$url" ]] || { echo "browser: devhost did not start"; cat "$work/devhost.err"; exit 1; }
[[ -f "${KOVA_BROWSER_SCENARIO:-/nonexistent}" ]] || unset KOVA_BROWSER_SCENARIO
(cd "$root/app" && node e2e/browser.mjs "$url")
