#!/usr/bin/env bash
# The camera and export managers in headless Chromium against the real
# backend (kova-devhost) and camera-sim on a fixed port: connect, lose the
# camera and get it back, an export cut by a camera fault and resumed, and
# one queued camera command at a time throughout. The test host answers the
# folder dialog with the export folder (--pick-folder).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
devhost="$build/tools/kova-devhost/kova-devhost"
sim="$build/tools/camera-sim/camera-sim"
for bin in "$devhost" "$sim"; do
  [[ -x "$bin" ]] || { echo "managers: $bin is not built"; exit 1; }
done
command -v chromium >/dev/null || { echo "managers: chromium is not installed"; exit 1; }
command -v node >/dev/null || { echo "managers: node is missing"; exit 1; }
[[ -f "$root/app/dist/index.html" ]] || { echo "managers: app/dist missing (run npm run build)"; exit 1; }

work="$(mktemp -d)"
devhost_pid=""
cleanup() {
  [[ -n "$devhost_pid" ]] && kill "$devhost_pid" 2>/dev/null && wait "$devhost_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
export HOME="$work/home"; mkdir -p "$HOME"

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

"$devhost" --pick-folder "$work/export" >"$work/devhost.out" 2>"$work/devhost.err" &
devhost_pid="$!"
for _ in $(seq 100); do [[ -s "$work/devhost.out" ]] && break; sleep 0.05; done
url="$(head -1 "$work/devhost.out")"
[[ -n "$url" ]] || { echo "managers: devhost did not start"; cat "$work/devhost.err"; exit 1; }
(cd "$root/app" && node e2e/browser.mjs "$url")
