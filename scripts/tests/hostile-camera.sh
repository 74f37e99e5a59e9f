#!/usr/bin/env bash
# A camera that sends what no real one does, shown in headless Chromium
# against kova-devhost and camera-sim: thumbnails of 8000 x 8000 pixels (one
# folder of them with a stray byte between two segments), a raw file whose
# display image is a 30000 x 30000 PNG, a listing entry 20,000 folders deep
# and a 100 KB remembered folder. The renderer's peak memory for the stray
# byte and the PNG is printed beside a folder of small photos.
# Screenshots land in <build>/artifacts/hostile-camera.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node ffmpeg ffprobe python3 "$invoke" "$devhost" "$sim"
require_frontend
test_home
passed=0 failed=0

card="$work/card"
mkdir -p "$card/sd/DCIM/100CANON" "$card/sd/DCIM/101DEEP" "$card/sd/DCIM/102DROP" \
  "$card/sd/DCIM/103STRAY" "$card/sd/DCIM/104SMALL" "$card/sd/DCIM/105PNG" "$card/.camera-sim"
# One 8000 x 8000 JPEG of about 430 KB, without an embedded thumbnail: the
# camera then answers a thumbnail request with the whole file.
ffmpeg -loglevel error -f lavfi -i "gradients=s=8000x8000:n=3:seed=5" -frames:v 1 -q:v 8 -pix_fmt yuvj420p "$work/big.jpg"
for i in $(seq -w 1 18); do cp "$work/big.jpg" "$card/sd/DCIM/100CANON/IMG_00$i.JPG"; done
ffmpeg -loglevel error -f lavfi -i "gradients=s=640x480:n=2:seed=3" -frames:v 1 -pix_fmt yuvj420p "$card/sd/DCIM/101DEEP/IMG_0001.JPG"
# Ten photos to delete while the camera drops.
for i in $(seq -w 1 10); do cp "$card/sd/DCIM/101DEEP/IMG_0001.JPG" "$card/sd/DCIM/102DROP/IMG_00$i.JPG"; done
# The 8000 x 8000 photo with one 0x00 byte after its APP0 segment, which
# decoders skip with a warning; and as many small photos beside them.
python3 - "$work/big.jpg" "$work/stray.jpg" <<'PY'
import sys
b = open(sys.argv[1], "rb").read()
assert b[:4] == b"\xff\xd8\xff\xe0", "no APP0 segment first"
end = 4 + int.from_bytes(b[4:6], "big")
open(sys.argv[2], "wb").write(b[:end] + b"\0" + b[end:])
PY
for i in $(seq 1 6); do
  cp "$work/stray.jpg" "$card/sd/DCIM/103STRAY/IMG_000$i.JPG"
  cp "$card/sd/DCIM/101DEEP/IMG_0001.JPG" "$card/sd/DCIM/104SMALL/IMG_000$i.JPG"
done
# A raw file without a thumbnail whose display image is a PNG of 30000 x
# 30000 grey pixels (under 1 MB): a display image is labelled a JPEG,
# whatever it holds.
printf 'raw' >"$card/sd/DCIM/105PNG/IMG_0001.CR3"
python3 - "$card/.camera-sim/huge.png" <<'PY'
import struct, sys, zlib
side = 30000
def chunk(kind, data):
    return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data))
z = zlib.compressobj(9)
row = bytes(side + 1)  # filter byte 0, then black
idat = b"".join(z.compress(row) for _ in range(side)) + z.flush()
with open(sys.argv[1], "wb") as f:
    f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", side, side, 8, 0, 0, 0, 0)))
    f.write(chunk(b"IDAT", idat) + chunk(b"IEND", b""))
PY
echo '{"files": {"sd/DCIM/105PNG/IMG_0001.CR3": {"thumbnail": false, "display": ".camera-sim/huge.png"}}}' \
  >"$card/.camera-sim.json"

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

# What the backend answers for them, before any page asks: the stray byte's
# picture scaled for a tile and for the full view, the PNG refused.
dir="/ccapi/ver120/contents/sd"
mkdir -p "$work/frames"
{
  echo '{"cmd":"discover_cameras","args":{}}'
  echo "{\"cmd\":\"connect_camera\",\"args\":{\"udn\":\"override:$sim_url\"}}"
  echo "{\"cmd\":\"get_thumbnail\",\"args\":{\"path\":\"$dir/103STRAY/IMG_0001.JPG\"}}"
  echo "{\"cmd\":\"get_full_image\",\"args\":{\"path\":\"$dir/103STRAY/IMG_0001.JPG\",\"kind\":\"main\"}}"
  echo "{\"cmd\":\"get_full_image\",\"args\":{\"path\":\"$dir/105PNG/IMG_0001.CR3\",\"kind\":\"display\"}}"
} | "$invoke" --frames "$work/frames" >"$work/replies" 2>/dev/null
longest_side() { ffprobe -v error -show_entries stream=width,height -of csv=p=0 "$1" 2>/dev/null | tr ',' '\n' | sort -n | tail -1; }
check "the stray byte's photo comes as a thumbnail of at most 1024 px" \
  "grep -q '\"id\":3,\"cmd\":\"get_thumbnail\",\"frame\"' '$work/replies' && (( \$(longest_side '$work/frames/3.jpg') <= 1024 ))"
check "the stray byte's photo comes as a full image of at most 4096 px" \
  "grep -q '\"id\":4,\"cmd\":\"get_full_image\",\"frame\"' '$work/replies' && (( \$(longest_side '$work/frames/4.jpg') <= 4096 ))"
check "the PNG display image is refused" \
  "grep '\"id\":5,' '$work/replies' | grep -q '\"kind\":\"PreviewFailed\"'"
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
