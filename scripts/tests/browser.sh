#!/usr/bin/env bash
# The built front end in headless Chromium against the real backend, served by
# kova-devhost, with the simulated camera.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node "$devhost" "$sim"
require_frontend
test_home

"$root/scripts/make-sample-card" "$work/card" >/dev/null
start_camera_sim --card "$work/card"
export KOVA_CAMERA_URL="$sim_url"
export KOVA_BROWSER_SCENARIO="$root/app/e2e/camera-scenario.mjs"
export KOVA_TEST_CARD="$work/card"

start_devhost
[[ -f "${KOVA_BROWSER_SCENARIO:-/nonexistent}" ]] || unset KOVA_BROWSER_SCENARIO
(cd "$root/app" && node e2e/browser.mjs "$devhost_url")
