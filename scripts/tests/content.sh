#!/usr/bin/env bash
# The content manager in headless Chromium against kova-devhost and camera-sim:
# a folder of 300 photos over several days, its call log, the preview store
# across a page reload, and the tiles after the camera restarts; before that,
# the real page healing a damaged preview store (app/e2e/stored-previews.mjs).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node "$devhost" "$sim" "$card_tool"
require_frontend
test_home

CAMERA_SIM_CARD="$card_tool" "$root/scripts/make-sample-card" "$work/card" --photos 300 >/dev/null
# A little latency per reply, as over Wi-Fi, so the order of requests shows.
start_camera_sim --card "$work/card" --latency-ms 15
export KOVA_CAMERA_URL="$sim_url"
export KOVA_SIM_BIN="$sim" KOVA_SIM_CARD="$work/card" KOVA_SIM_PID="$sim_pid"
export KOVA_ARTIFACTS="${KOVA_ARTIFACTS:-$build/artifacts/content}"
mkdir -p "$KOVA_ARTIFACTS"

start_devhost
# Both drivers run whatever the first one finds.
rc=0
(cd "$root/app" && node e2e/stored-previews.mjs "$devhost_url") || rc=1
(cd "$root/app" && node e2e/content.mjs "$devhost_url") || rc=1
exit "$rc"
