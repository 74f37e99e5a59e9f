#!/usr/bin/env bash
# The shell's views in headless Chromium: scripted cases over the in-page fake
# backend (a test page built from app/e2e/harness), and real-backend cases
# through kova-devhost with the simulated camera. Screenshots are kept in
# $KOVA_BUILD_DIR/views-shots.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node "$devhost" "$sim"
require_frontend
test_home
mkdir -p "$HOME/Downloads"
export KOVA_TEST_HOME="$HOME"
shots="$build/views-shots"; mkdir -p "$shots"

(cd "$root/app" && npm_config_update_notifier=false npx vite build --config e2e/harness.vite.config.mjs --outDir "$work/harness" >/dev/null)

"$root/scripts/make-sample-card" "$work/card" --photos 12 >/dev/null
start_camera_sim --card "$work/card"
export KOVA_CAMERA_URL="$sim_url"

mkdir -p "$work/export"
export KOVA_TEST_CARD="$work/card" KOVA_TEST_EXPORT="$work/export"
start_devhost --pick-folder "$work/export"
(cd "$root/app" && node e2e/views.mjs "$work/harness" "$shots" "$devhost_url")
