#!/usr/bin/env bash
# A folder of 9,999 photos (about 500 a day) on a camera that answers every
# request 30 ms late, on the real page in headless Chromium against
# kova-devhost and camera-sim: into the folder, up to the storage and back in
# three times (once through a small folder), a new page over the same
# profile, and a 10 s drop of the camera with photos ticked deep in the
# folder. The camera's own request log tells what was asked of it;
# screenshots land in $KOVA_BUILD_DIR/big-folder-shots.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node python3 "$devhost" "$sim" "$card_tool"
require_frontend
test_home
empty_shots

# The card: 102CANON holds 50 photos (the small folder); 103CANON holds 9,999,
# each a hard link to one of those 50 (the camera serves each under its own
# name), dated in the manifest 172 s apart.
card="$work/card"
CAMERA_SIM_CARD="$card_tool" "$root/scripts/make-sample-card" "$card" --photos 50 >/dev/null
big_count=9999
python3 - "$card" "$big_count" <<'PY'
import calendar, json, os, sys, time
card, count = sys.argv[1], int(sys.argv[2])
dcim = os.path.join(card, "sd/DCIM")
big = os.path.join(dcim, "103CANON")
os.makedirs(big)
start = calendar.timegm((2024, 3, 1, 0, 0, 30, 0, 0, 0))
manifest_path = os.path.join(card, ".camera-sim.json")
manifest = json.load(open(manifest_path))
for i in range(1, count + 1):
    name = f"IMG_{i:04d}.JPG"
    os.link(os.path.join(dcim, "102CANON", f"IMG_{(i - 1) % 50 + 1:04d}.JPG"), os.path.join(big, name))
    date = time.strftime("%a, %d %b %Y %H:%M:%S", time.gmtime(start + i * 172))
    manifest["files"][f"sd/DCIM/103CANON/{name}"] = {"lastmodifieddate": date}
json.dump(manifest, open(manifest_path, "w"))
PY

# A free port for the camera, kept across its restarts by the scenario.
port="$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')"
export KOVA_CAMERA_URL="http://127.0.0.1:$port"
export KOVA_SIM="$sim" KOVA_SIM_PORT="$port" KOVA_CARD="$card" KOVA_WORK="$work" KOVA_SHOTS="$shots"
export KOVA_BIG=103CANON KOVA_BIG_COUNT="$big_count" KOVA_SMALL=102CANON

start_devhost
run_e2e big-folder "$devhost_url"
summary
