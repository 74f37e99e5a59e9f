#!/usr/bin/env bash
# The preview store healing itself in the real page (headless Chromium against
# kova-devhost and camera-sim): a damaged stored record and an image that does
# not decode are fetched again when the folder is next opened.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node "$devhost" "$sim" "$card_tool"
require_frontend
test_home

CAMERA_SIM_CARD="$card_tool" "$root/scripts/make-sample-card" "$work/card" --photos 12 >/dev/null
start_camera_sim --card "$work/card"
export KOVA_CAMERA_URL="$sim_url"
export KOVA_ARTIFACTS="${KOVA_ARTIFACTS:-$build/artifacts/stored-previews}"
mkdir -p "$KOVA_ARTIFACTS"

start_devhost
(cd "$root/app" && node e2e/stored-previews.mjs "$devhost_url")
