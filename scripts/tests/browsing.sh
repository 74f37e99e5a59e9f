#!/usr/bin/env bash
# The browsing commands end to end: the headless invoker hosts the real router
# and talks to the simulated camera serving a sample card. Discovery goes
# through KOVA_CAMERA_URL, and through SSDP inside a network namespace of its
# own when the machine allows one.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$invoke" "$sim" "$card_tool" python3 convert heif-enc ffmpeg identify

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1}"
"$root/scripts/make-sample-card" "$work/card" --tool "$card_tool" >/dev/null || fail "cannot make the sample card"

# A camera whose error answer for one file carries a message of a megabyte.
python3 - "$work/faults.json" <<'PY'
import json, sys
rule = {"method": "GET", "path": "*/HUGE_ERROR.JPG?kind=thumbnail", "action": "status", "status": 500,
        "body": {"message": "m" * (1 << 20)}, "count": -1}
json.dump({"rules": [rule]}, open(sys.argv[1], "w"))
PY
start_camera_sim --card "$work/card" --port 0 --faults "$work/faults.json"

mkdir -p "$work/frames"
cat >"$work/drive.py" <<'PY'
import json, os, shutil, subprocess, sys, time, urllib.request
from kova_invoke import Checks, Invoker

invoke, work, url, mode = sys.argv[1:5]
card = os.path.join(work, "card")
frames = os.path.join(work, "frames")
checks = Checks()
check = checks.check

def invoker(env):
    return Invoker(invoke, os.path.join(work, f"invoke-{mode}.err"), env, ["--frames", frames])

def camera_get(target):
    with urllib.request.urlopen(url + target, timeout=10) as r:
        return r.read()

def jpeg_ok(path, size=None):
    r = subprocess.run(["identify", "-format", "%m %w %h", path], capture_output=True, text=True)
    if r.returncode != 0 or not r.stdout.startswith("JPEG"):
        return False
    return size is None or r.stdout.split()[1:] == [str(size[0]), str(size[1])]

def discover_and_connect(inv, expect_udn=None):
    d = inv.call("discover_cameras", {"timeoutMs": 3000})
    cams = d.get("ok") or []
    check(f"{mode}: discover finds one camera", len(cams) == 1, d)
    if not cams:
        return None
    cam = cams[0]
    check(f"{mode}: camera record keys", list(cam) == ["udn", "friendlyName", "modelName", "serialNumber",
                                                        "nickname", "accessUrl"], cam)
    if expect_udn:
        check(f"{mode}: override udn", cam["udn"] == expect_udn, cam)
    c = inv.call("connect_camera", {"udn": cam["udn"]})
    check(f"{mode}: connect", "ok" in c, c)
    return c.get("ok")

env = dict(os.environ)
env.pop("KOVA_CAMERA_URL", None)
if mode == "ssdp":
    inv = invoker(env)
    status = discover_and_connect(inv)
    if status:
        check("ssdp: status names the camera", status["camera"]["accessUrl"].startswith("http"), status)
    inv.close()
    checks.result()
    sys.exit(0)

env["KOVA_CAMERA_URL"] = url
inv = invoker(env)
status = discover_and_connect(inv, "override:" + url)
if not status:
    checks.result()
    sys.exit(0)
check("status keys", list(status) == ["camera", "firmwareVersion", "serialNumber", "battery", "storages",
                                      "currentStorage", "selectedStorage", "storagesRead"], status)
names = [s["name"] for s in status["storages"]]
check("status storages", names == ["sd", "sd2"], names)
s = inv.call("get_device_status")
check("get_device_status", "ok" in s and s["ok"]["storages"][0]["isCameraCurrent"], s)

sel = inv.call("select_storage", {"name": "sd"})
check("select_storage", sel.get("ok", {}).get("selectedStorage") == "sd", sel)
bad = inv.call("select_storage", {"name": "cf"})
check("select_storage unknown", bad.get("error", {}).get("kind") == "UnknownStorage", bad)

# The folder of 150 photos, by pages and whole; the storage comes from the selection.
n = inv.call("contents_number", {"directory": "102CANON"})
check("contents_number", n.get("ok") == {"contentsNumber": 150, "pageNumber": 2}, n)
p1 = inv.call("list_contents_page", {"directory": "102CANON", "page": 1}).get("ok", [])
p2 = inv.call("list_contents_page", {"directory": "102CANON", "page": 2}).get("ok", [])
whole = inv.call("list_contents", {"directory": "102CANON"}).get("ok", [])
check("pages of 100 and 50", (len(p1), len(p2)) == (100, 50), (len(p1), len(p2)))
check("whole listing equals the pages", whole == p1 + p2 and len(whole) == 150, len(whole))
check("entry record", whole and list(whole[0]) == ["path", "mediaType", "isDirectory", "size", "lastModified"]
      and whole[0]["mediaType"] == "Photo", whole[:1])
top = inv.call("list_contents", {}).get("ok", [])
check("storage root lists folders", [e["mediaType"] for e in top] == ["Directory"] * 3, top)

folder = inv.call("list_contents", {"directory": "100CANON"}).get("ok", [])
paths = {os.path.basename(e["path"]): e["path"] for e in folder}
check("folder 100CANON", "IMG_0004.HIF" in paths and "MVI_0009.MP4" in paths, sorted(paths))
if "IMG_0004.HIF" not in paths:
    checks.result()
    sys.exit(0)
local = os.path.join(card, "sd", "DCIM", "100CANON")

info = inv.call("load_content_info", {"paths": [paths["IMG_0001.JPG"], paths["IMG_0002.JPG"], paths["MVI_0009.MP4"]]})
rec = info.get("ok", [])
check("content info sizes", [r["size"] for r in rec] ==
      [os.path.getsize(os.path.join(local, f)) for f in ("IMG_0001.JPG", "IMG_0002.JPG", "MVI_0009.MP4")], rec)
check("content info keys", rec and list(rec[0]) == ["path", "size", "lastModified", "playtime"], rec[:1])

def thumbnail(name):
    r = inv.call("get_thumbnail", {"path": paths[name]})
    return r, os.path.join(frames, f"{r['id']}.jpg")

r, f = thumbnail("IMG_0001.JPG")
sent = camera_get(paths["IMG_0001.JPG"] + "?kind=thumbnail")
check("JPEG thumbnail frame", r.get("frame", {}).get("header") == {"mime": "image/jpeg", "rotation": 0}, r)
check("JPEG thumbnail is the camera's bytes", os.path.exists(f) and open(f, "rb").read() == sent)
r, _ = thumbnail("IMG_0002.JPG")  # rotate 90 in its information, cached by load_content_info
check("JPEG thumbnail rotation from the cache", r.get("frame", {}).get("header", {}).get("rotation") == 3, r)

for name, turns in (("IMG_0004.HIF", 0), ("IMG_0005.HIF", 3), ("IMG_0006.CR3", 3), ("IMG_0007.CR3", 0)):
    r, f = thumbnail(name)
    h = r.get("frame", {}).get("header", {})
    check(f"{name} thumbnail arrives as JPEG", h.get("mime") == "image/jpeg", r)
    check(f"{name} thumbnail rotation", h.get("rotation") == turns, r)
    check(f"{name} thumbnail decodes", os.path.exists(f) and jpeg_ok(f), f)
r = inv.call("get_thumbnail", {"path": paths["MVI_0010.MOV"]})
check("no thumbnail", r.get("error", {}).get("kind") == "NoThumbnail", r)

def full(name, kind):
    r = inv.call("get_full_image", {"path": paths[name], "kind": kind})
    return r, os.path.join(frames, f"{r['id']}.jpg")

r, f = full("IMG_0001.JPG", "main")
check("full JPEG main", r.get("frame", {}).get("header") == {"mime": "image/jpeg", "rotation": 0}, r)
check("full JPEG main is the file", os.path.exists(f) and open(f, "rb").read() == open(os.path.join(local, "IMG_0001.JPG"), "rb").read())
r, f = full("IMG_0004.HIF", "main")
check("full HIF main arrives as JPEG", r.get("frame", {}).get("header", {}).get("mime") == "image/jpeg", r)
check("full HIF main decodes", os.path.exists(f) and jpeg_ok(f), f)
# A portrait HIF (its irot turns it a quarter) arrives upright, rotation 0;
# the landscape one keeps its size.
r, f = full("IMG_0005.HIF", "main")
check("rotated HIF main has rotation 0", r.get("frame", {}).get("header") == {"mime": "image/jpeg", "rotation": 0}, r)
check("rotated HIF main stands upright", os.path.exists(f) and jpeg_ok(f, (768, 1024)), f)
r, f = full("IMG_0004.HIF", "main")
check("landscape HIF main keeps its size", os.path.exists(f) and jpeg_ok(f, (1024, 768)), f)

# A small HIF claiming 16384 x 16384 pixels (every ispe box rewritten) is
# refused before decoding, as full image and as thumbnail.
data = bytearray(open(os.path.join(local, "IMG_0004.HIF"), "rb").read())
at = data.find(b"ispe")
while at >= 0:
    data[at + 8:at + 16] = (16384).to_bytes(4, "big") * 2
    at = data.find(b"ispe", at + 4)
open(os.path.join(local, "IMG_0013.HIF"), "wb").write(bytes(data))
huge_path = paths["IMG_0004.HIF"].replace("IMG_0004.HIF", "IMG_0013.HIF")
started = time.monotonic()
r = inv.call("get_full_image", {"path": huge_path, "kind": "main"})
e = r.get("error", {})
check("oversized HIF main is refused", e.get("kind") == "PreviewFailed" and "HEIC 图像过大" in e.get("message", ""), r)
r = inv.call("get_thumbnail", {"path": huge_path})
e = r.get("error", {})
check("oversized HIF thumbnail is refused", e.get("kind") == "ThumbnailFailed" and "HEIC 图像过大" in e.get("message", ""), r)
check("oversized HIF refused quickly", time.monotonic() - started < 3, time.monotonic() - started)

# A megabyte of error text from the camera is cut to 512 bytes and marked.
r = inv.call("get_thumbnail", {"path": paths["IMG_0004.HIF"].replace("IMG_0004.HIF", "HUGE_ERROR.JPG")})
msg = r.get("error", {}).get("message", "")
check("huge camera message is cut", r.get("error", {}).get("kind") == "ThumbnailFailed" and msg.endswith("m\u2026")
      and len(msg.encode()) < 700, (r.get("error", {}).get("kind"), len(msg)))

r, f = full("IMG_0004.HIF", "display")
check("full HIF display", r.get("frame", {}).get("header", {}).get("mime") == "image/jpeg" and jpeg_ok(f), r)
r = inv.call("get_full_image", {"path": paths["IMG_0001.JPG"], "kind": "thumbnail"})
check("unknown full-image kind", r.get("error", {}).get("kind") == "BadRequest", r)

# Events: a settled state, then a file added to the card while connected.
inv.call("poll_events")
quiet = inv.call("poll_events").get("ok", {})
check("quiet poll", quiet.get("supported") is True and quiet.get("added") == [], quiet)
shutil.copy(os.path.join(local, "IMG_0001.JPG"), os.path.join(local, "IMG_0100.JPG"))
ev = inv.call("poll_events").get("ok", {})
check("poll reports the added file", any(p.endswith("/100CANON/IMG_0100.JPG") for p in ev.get("added", [])), ev)

# Nothing changes during this hold: the camera keeps the request until the
# hold ends, and the reply is the empty record.
held = inv.call("watch_events", {"holdMs": 600})
check("long poll released by the hold", held.get("ok", {}).get("supported") is True and held["ok"]["added"] == []
      and held["ok"]["battery"] is None, held)
pending = inv.send("watch_events", {"holdMs": 10000}, wait=False)
time.sleep(0.3)
shutil.copy(os.path.join(local, "IMG_0001.JPG"), os.path.join(local, "IMG_0101.JPG"))
answered = inv.reply(pending).get("ok", {})
check("long poll answered by a change", any(p.endswith("/IMG_0101.JPG") for p in answered.get("added", [])), answered)

d = inv.call("disconnect_camera")
check("disconnect", d.get("ok", 1) is None, d)
nc = inv.call("list_contents", {"directory": "100CANON"})
check("not connected after disconnect", nc.get("error", {}).get("kind") == "NotConnected", nc)
inv.close()
checks.result()
PY

run_driver override python3 "$work/drive.py" "$invoke" "$work" "$sim_url" override
kill "$sim_pid" 2>/dev/null; wait "$sim_pid" 2>/dev/null

# SSDP discovery inside a network namespace of our own: only its loopback
# exists, with a route that carries the multicast and broadcast searches.
# Making one needs root (as on CI); without root this part alone is left out,
# and says so.
if [[ "$(id -u)" -ne 0 ]] && ! unshare -n true 2>/dev/null; then
  echo "browsing: SSDP part not run: making a network namespace needs root"
else
  unshare -n true 2>/dev/null || fail "cannot make a network namespace as root (unshare -n)"
  run_driver ssdp unshare -n bash -c '
    ip link set lo up && ip route add 224.0.0.0/4 dev lo && ip route add broadcast 255.255.255.255 dev lo table local 2>/dev/null
    "$1" --card "$2/card" --port 0 --ssdp >"$2/sim-ssdp.out" 2>"$2/sim-ssdp.err" &
    pid=$!
    for _ in $(seq 100); do url="$(head -n 1 "$2/sim-ssdp.out" 2>/dev/null)"; [[ -n "$url" ]] && break; sleep 0.05; done
    python3 "$2/drive.py" "$3" "$2" "$url" ssdp
    status=$?
    kill $pid; wait $pid 2>/dev/null
    exit $status
  ' _ "$sim" "$work" "$invoke"
fi

summary
