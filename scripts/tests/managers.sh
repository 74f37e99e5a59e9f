#!/usr/bin/env bash
# The camera and export managers in headless Chromium against the real
# backend (kova-devhost) and camera-sim on a fixed port: connect, lose the
# camera and get it back, an export cut by a camera fault and resumed, and
# one queued camera command at a time throughout. The test host answers the
# folder dialog with the export folder (--pick-folder).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$devhost" "$sim" chromium node python3
require_frontend
test_home

# The card: plain files; the second one's first download is cut mid-body.
dir="$work/card/sd/DCIM/100CANON"
mkdir -p "$dir" "$work/export"
head -c 300000 /dev/urandom >"$dir/IMG_0001.JPG"
head -c 2000000 /dev/urandom >"$dir/IMG_0002.JPG"
head -c 50000 /dev/urandom >"$dir/IMG_0003.JPG"
head -c 120000 /dev/urandom >"$dir/IMG_0004.JPG"
cat >"$work/faults.json" <<'JSON'
{"rules": [{"method": "GET", "path": "*/100CANON/IMG_0002.JPG", "action": "close_body", "after_bytes": 100000, "count": 1}]}
JSON

# A free port for the camera, kept across its restart by the scenario.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
export KOVA_CAMERA_URL="http://127.0.0.1:$port"
export KOVA_SIM="$sim" KOVA_SIM_PORT="$port" KOVA_TEST_CARD="$work/card" KOVA_SIM_FAULTS="$work/faults.json"
export KOVA_EXPORT_DIR="$work/export"
export KOVA_BROWSER_SCENARIO="$root/app/e2e/managers-scenario.mjs"

start_devhost --pick-folder "$work/export"
(cd "$root/app" && node e2e/browser.mjs "$devhost_url")
