#!/usr/bin/env bash
# The shell's views in headless Chromium: scripted cases over the in-page fake
# backend (a test page built from app/e2e/harness), and real-backend cases
# through kova-devhost with the simulated camera. Screenshots are kept in
# $KOVA_BUILD_DIR/views-shots.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
devhost="$build/tools/kova-devhost/kova-devhost"
sim="$build/tools/camera-sim/camera-sim"
command -v chromium >/dev/null || { echo "views: chromium not installed"; exit 1; }
for tool in "$devhost" "$sim"; do [[ -x "$tool" ]] || { echo "views: $tool not built"; exit 1; }; done
[[ -f "$root/app/dist/index.html" ]] || { echo "views: app/dist missing (run npm run build)"; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home"; mkdir -p "$HOME/Downloads"
export KOVA_TEST_HOME="$HOME"
shots="$build/views-shots"; mkdir -p "$shots"

(cd "$root/app" && npm_config_update_notifier=false npx vite build --config e2e/harness.vite.config.mjs --outDir "$work/harness" >/dev/null)

"$root/scripts/make-sample-card" "$work/card" --photos 12 >/dev/null
"$sim" --card "$work/card" >"$work/sim.out" 2>"$work/sim.err" &
pids+=("$!")
for _ in $(seq 100); do [[ -s "$work/sim.out" ]] && break; sleep 0.05; done
export KOVA_CAMERA_URL="$(head -1 "$work/sim.out")"

mkdir -p "$work/export"
export KOVA_TEST_CARD="$work/card" KOVA_TEST_EXPORT="$work/export"
"$devhost" --pick-folder "$work/export" >"$work/devhost.out" 2>"$work/devhost.err" &
pids+=("$!")
for _ in $(seq 100); do [[ -s "$work/devhost.out" ]] && break; sleep 0.05; done
url="$(head -1 "$work/devhost.out")"
[[ -n "$url" ]] || { echo "views: devhost did not start"; cat "$work/devhost.err"; exit 1; }
(cd "$root/app" && node e2e/views.mjs "$work/harness" "$shots" "$url")
