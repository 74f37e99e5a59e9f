#!/usr/bin/env bash
# The page's connection and export flows in headless Chromium against the
# real backend (kova-devhost) and camera-sim on a fixed port, each while a
# request is slowed by a camera-sim fault rule: a reconnection keeps the open
# folder, cancelling a reconnection whose connect is slow, cancelling an
# export whose start is slow; and on an idle connection, a click's request
# leaves within 0.3 s whatever the event tick is doing. Screenshots are kept
# in $KOVA_BUILD_DIR/connection-flows-shots.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$devhost" "$sim" chromium node python3
require_frontend
test_home
shots="$build/connection-flows-shots"; rm -rf "$shots"; mkdir -p "$shots"

"$root/scripts/make-sample-card" "$work/card" --photos 12 >/dev/null
mkdir -p "$work/export"

# A free port for the camera, kept across its restarts by the scenario.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
export KOVA_CAMERA_URL="http://127.0.0.1:$port"
export KOVA_SIM="$sim" KOVA_SIM_PORT="$port" KOVA_TEST_CARD="$work/card" KOVA_EXPORT_DIR="$work/export"
export KOVA_WORK="$work" KOVA_SHOTS_DIR="$shots"
export KOVA_BROWSER_SCENARIO="$root/app/e2e/connection-flows.mjs"

start_devhost --pick-folder "$work/export"
(cd "$root/app" && node e2e/browser.mjs "$devhost_url")
