#!/usr/bin/env bash
# A camera that sends what no real one does, shown in headless Chromium
# against kova-devhost and camera-sim: thumbnails of 8000 x 8000 pixels, a
# listing entry 20,000 folders deep and a 100 KB remembered folder.
# Screenshots land in <build>/artifacts/hostile-camera.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node ffmpeg python3 "$devhost" "$sim"
require_frontend
test_home
passed=0 failed=0

card="$work/card"
mkdir -p "$card/sd/DCIM/100CANON" "$card/sd/DCIM/101DEEP" "$card/sd/DCIM/102DROP"
# One 8000 x 8000 JPEG of about 430 KB, without an embedded thumbnail: the
# camera then answers a thumbnail request with the whole file.
ffmpeg -loglevel error -f lavfi -i "gradients=s=8000x8000:n=3:seed=5" -frames:v 1 -q:v 8 -pix_fmt yuvj420p "$work/big.jpg"
for i in $(seq -w 1 18); do cp "$work/big.jpg" "$card/sd/DCIM/100CANON/IMG_00$i.JPG"; done
ffmpeg -loglevel error -f lavfi -i "gradients=s=640x480:n=2:seed=3" -frames:v 1 -pix_fmt yuvj420p "$card/sd/DCIM/101DEEP/IMG_0001.JPG"
# Ten photos to delete while the camera drops.
for i in $(seq -w 1 10); do cp "$card/sd/DCIM/101DEEP/IMG_0001.JPG" "$card/sd/DCIM/102DROP/IMG_00$i.JPG"; done

# The deep folder's listing also names a path of 20,000 segments.
python3 - "$work/faults.json" <<'PY'
import json, sys
base = "/ccapi/ver120/contents/sd/101DEEP"
body = {"path": [base + "/IMG_0001.JPG", base + "/x" * 20000]}
deep = {"method": "GET", "path": "*/101DEEP?kind=list*", "action": "status", "status": 200, "body": body, "count": -1}
# The fourth deletion waits, long enough for the test to pull the camera's plug.
stall = {"method": "DELETE", "path": "/102DROP/", "action": "stall_head", "ms": 4000, "after": 3, "count": 1}
json.dump({"rules": [deep, stall]}, open(sys.argv[1], "w"))
PY

start_camera_sim --card "$card" --faults "$work/faults.json"
export KOVA_CAMERA_URL="$sim_url"
export KOVA_SIM_BIN="$sim" KOVA_SIM_CARD="$card" KOVA_SIM_PID="$sim_pid" KOVA_SIM_FAULTS="$work/faults.json"
export KOVA_ARTIFACTS="${KOVA_ARTIFACTS:-$build/artifacts/hostile-camera}"
mkdir -p "$KOVA_ARTIFACTS"
start_devhost

page_url="$devhost_url"

# A second camera whose storage list fails, behind a host of its own.
echo '{"rules": [{"method": "GET", "path": "/devicestatus/storage", "action": "status", "status": 500, "body": {"message": "Internal error"}, "count": -1}]}' >"$work/faults-storage.json"
start_camera_sim --card "$card" --faults "$work/faults-storage.json"
KOVA_CAMERA_URL="$sim_url" start_devhost
broken_url="$devhost_url"

out="$(cd "$root/app" && node e2e/hostile-camera.mjs "$page_url" "$broken_url")" || true
echo "$out" | grep -v '^hostile-camera: [0-9]* passed'
read -r p f < <(echo "$out" | sed -n 's/^hostile-camera: \([0-9]*\) passed, \([0-9]*\) failed$/\1 \2/p')
if [[ -n "${p:-}" ]]; then add_counts "$p" "$f"; else check "the browser driver reported its counts" false; fi

logs="${XDG_STATE_HOME:-$HOME/.local/state}"
check "the backend logged the left-out entry (without its path)" \
  "grep -rq '列举结果里有超出常理的路径，已略去' '$logs' && ! grep -rq '/x/x/x/x' '$logs'"
summary
