#!/usr/bin/env bash
# The photo feed on the real page in headless Chromium, against kova-devhost
# and camera-sim: a card of more than 2,000 photos in three folders (some
# without a date), into a folder, up to the storage and back in, a photo shot
# while a folder pages, a reload after a deletion on the card, and a new page
# over the same browser profile. The camera's own request log tells what was
# asked of it; screenshots land in $KOVA_BUILD_DIR/feed-shots.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node python3 "$devhost" "$sim" "$card_tool"
require_frontend
test_home
empty_shots

# The card: 102CANON and 103CANON are large (10 and 8 pages), 104CANON has
# 300 photos, a few of them without a date.
card="$work/card"
CAMERA_SIM_CARD="$card_tool" "$root/scripts/make-sample-card" "$card" --photos 1000 >/dev/null
dcim="$card/sd/DCIM"
# copies FOLDER COUNT START: COUNT photos copied from 102CANON into FOLDER,
# their times 20 minutes apart from START.
copies() {
  local folder="$dcim/$1" t i n
  t="$(date -d "$3" +%s)"
  mkdir -p "$folder"
  for ((i = 1; i <= $2; i++)); do
    n="$(printf '%04d' "$i")"
    cp "$dcim/102CANON/IMG_$(printf '%04d' $(((i - 1) % 1000 + 1))).JPG" "$folder/IMG_$n.JPG"
    touch -d "@$((t + i * 1200))" "$folder/IMG_$n.JPG"
  done
}
copies 103CANON 800 '2024-07-01 08:00:00'
copies 104CANON 300 '2024-08-01 08:00:00'
# Photos the camera gives no date for.
python3 - "$card/.camera-sim.json" <<'PY'
import json, sys
path = sys.argv[1]
manifest = json.load(open(path))
for n in (296, 295, 3):
    manifest["files"][f"sd/DCIM/104CANON/IMG_{n:04d}.JPG"] = {"lastmodifieddate": ""}
json.dump(manifest, open(path, "w"), indent=1)
PY
# A photo to shoot while 103CANON pages.
cp "$dcim/102CANON/IMG_0007.JPG" "$work/new-shot.JPG"

# Pages of 103CANON come slowly, as from a busy camera, so a shot lands mid-listing.
cat >"$work/faults.json" <<'JSON'
{"rules": [{"method": "GET", "path": "*/103CANON?kind=list&page=*", "action": "stall_head", "ms": 250, "count": -1}]}
JSON
start_camera_sim --card "$card" --latency-ms 5 --faults "$work/faults.json" --log
export KOVA_CAMERA_URL="$sim_url"
export KOVA_SIM_LOG="$sim_log.err" KOVA_CARD="$card" KOVA_NEW_SHOT="$work/new-shot.JPG" KOVA_SHOTS="$shots"

start_devhost
run_e2e feed "$devhost_url"
summary
