#!/usr/bin/env bash
# The content manager in headless Chromium against kova-devhost and camera-sim:
# a folder of 300 photos over several days, its call log, the preview store
# across a page reload, and the tiles after the camera restarts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
devhost="$build/tools/kova-devhost/kova-devhost"
sim="$build/tools/camera-sim/camera-sim"
command -v chromium >/dev/null || { echo "content: chromium not installed"; exit 1; }
for tool in "$devhost" "$sim"; do [[ -x "$tool" ]] || { echo "content: $tool missing (build it)"; exit 1; }; done
[[ -f "$root/app/dist/index.html" ]] || { echo "content: app/dist missing (run npm run build)"; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home"; mkdir -p "$HOME"

CAMERA_SIM_CARD="$build/tools/camera-sim/camera-sim-card" "$root/scripts/make-sample-card" "$work/card" --photos 300 >/dev/null
# A little latency per reply, as over Wi-Fi, so the order of requests shows.
"$sim" --card "$work/card" --latency-ms 15 >"$work/sim.out" 2>"$work/sim.err" &
pids+=("$!")
for _ in $(seq 100); do [[ -s "$work/sim.out" ]] && break; sleep 0.05; done
export KOVA_CAMERA_URL="$(head -1 "$work/sim.out")"
[[ -n "$KOVA_CAMERA_URL" ]] || { echo "content: camera-sim did not start"; cat "$work/sim.err"; exit 1; }
export KOVA_SIM_BIN="$sim" KOVA_SIM_CARD="$work/card" KOVA_SIM_PID="${pids[0]}"
export KOVA_ARTIFACTS="${KOVA_ARTIFACTS:-$build/artifacts/content}"
mkdir -p "$KOVA_ARTIFACTS"

"$devhost" >"$work/devhost.out" 2>"$work/devhost.err" &
pids+=("$!")
for _ in $(seq 100); do [[ -s "$work/devhost.out" ]] && break; sleep 0.05; done
url="$(head -1 "$work/devhost.out")"
[[ -n "$url" ]] || { echo "content: devhost did not start"; cat "$work/devhost.err"; exit 1; }
(cd "$root/app" && node e2e/content.mjs "$url")
