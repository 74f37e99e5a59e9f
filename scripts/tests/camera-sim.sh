#!/usr/bin/env bash
# End-to-end check of the simulated camera: builds a sample card, starts
# camera-sim on 127.0.0.1 with a fault rule, and talks to it with curl.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$sim" "$card_tool" curl convert identify heif-enc ffmpeg cmp
tool="$card_tool"

fetch() { curl -sS --max-time 20 "$@"; }

"$root/scripts/make-sample-card" "$work/card" --photos 120 --raw-kb 64 --tool "$tool" >/dev/null || fail "make-sample-card failed"
card="$work/card"
cat >"$work/faults.json" <<'EOF'
{"rules": [
  {"method": "GET", "path": "/devicestatus/battery", "action": "busy", "count": 1},
  {"path": "/sd2/100CANON/IMG_0002.CR3", "action": "close_body", "after_bytes": 1000},
  {"path": "/sd2/100CANON/IMG_0001.JPG", "action": "wrong_length", "delta": -10},
  {"path": "*/101CANON/IMG_0001.JPG?kind=thumbnail", "action": "trickle", "bytes": 256, "interval_ms": 1},
  {"path": "*/101CANON/IMG_0001.JPG?kind=info", "action": "stall_body", "after_bytes": 10, "ms": 50},
  {"path": "/deviceinformation", "action": "malformed_json"},
  {"path": "/functions/datetime", "action": "close"}
]}
EOF

start_camera_sim --card "$card" --faults "$work/faults.json"
pid="$sim_pid" base="$sim_url"
[[ "$base" =~ ^http://127\.0\.0\.1:[0-9]+$ ]] || fail "no base URL: $(cat "$sim_log.err")"
c="$base/ccapi/ver120/contents/sd/100CANON"

# The API list names every endpoint the client looks up, in version groups.
api="$(fetch "$base/ccapi")"
for want in '"ver100"' '"ver110"' '"ver120"' '/ccapi/ver100/deviceinformation"' '/ccapi/ver100/devicestatus/battery"' \
  '/ccapi/ver110/devicestatus/storage"' '/ccapi/ver110/devicestatus/currentstorage"' '/ccapi/ver110/event/polling"' \
  '/ccapi/ver120/contents"' '/ccapi/ver100/functions/datetime"'; do
  check "API list has $want" grep -qF "$want" <<<"$api"
done

# Listing: counts, a later page, the storage and folder levels.
check "contents number" test "$(fetch "$base/ccapi/ver120/contents/sd/102CANON?kind=number")" = '{"contentsnumber":120,"pagenumber":2}'
page2="$(fetch "$base/ccapi/ver120/contents/sd/102CANON?kind=list&page=2")"
check "page 2 holds the last 20" test "$(grep -o '"/ccapi/[^"]*"' <<<"$page2" | wc -l)" -eq 20
check "page 2 starts at 101" grep -qF '{"path":["/ccapi/ver120/contents/sd/102CANON/IMG_0101.JPG",' <<<"$page2"
check "storages" test "$(fetch "$base/ccapi/ver120/contents")" = '{"path":["/ccapi/ver120/contents/sd","/ccapi/ver120/contents/sd2"]}'
check "folders" grep -qF '"/ccapi/ver120/contents/sd/101CANON"' <<<"$(fetch "$base/ccapi/ver120/contents/sd")"

# Content information: size and the rotation from the EXIF orientation.
info="$(fetch "$c/IMG_0002.JPG?kind=info")"
check "info filesize" grep -qF "\"filesize\":$(stat -c %s "$card/sd/DCIM/100CANON/IMG_0002.JPG")," <<<"$info"
check "info rotate" grep -qF '"rotate":"90"' <<<"$info"
check "movie playtime" grep -qF '"playtime":3' <<<"$(fetch "$c/MVI_0009.MP4?kind=info")"

# Thumbnails: the embedded JPEG, a bare HEVC picture, none for a clip without one.
fetch -o "$work/thumb.jpg" "$c/IMG_0001.JPG?kind=thumbnail"
check "JPEG thumbnail bytes" test "$(head -c3 "$work/thumb.jpg" | od -An -tx1 | tr -d ' ')" = ffd8ff
check "JPEG thumbnail size" test "$(identify -format '%wx%h' "$work/thumb.jpg")" = 160x120
check "JPEG thumbnail is embedded" test "$(stat -c %s "$work/thumb.jpg")" -lt "$(stat -c %s "$card/sd/DCIM/100CANON/IMG_0001.JPG")"
hevc="$(fetch -o "$work/thumb.hevc" -w '%{http_code} %{content_type}' "$c/IMG_0004.HIF?kind=thumbnail")"
check "HEIF thumbnail is a bare picture" test "$hevc" = "200 application/octet-stream"
check "HEIF thumbnail is no JPEG" test "$(head -c3 "$work/thumb.hevc" | od -An -tx1 | tr -d ' ')" != ffd8ff
check "CR3 thumbnail" test "$(fetch -o /dev/null -w '%{http_code}' "$c/IMG_0006.CR3?kind=thumbnail")" = 200
check "no thumbnail: 400" test "$(fetch -o /dev/null -w '%{http_code}' "$c/MVI_0010.MOV?kind=thumbnail")" = 400

# Ranged read of a file head, and a whole download.
code="$(fetch -o "$work/head" -w '%{http_code}' -H 'Range: bytes=0-8191' "$c/IMG_0006.CR3?kind=main")"
check "ranged read answers 206" test "$code" = 206
check "ranged read bytes" cmp -s "$work/head" <(head -c 8192 "$card/sd/DCIM/100CANON/IMG_0006.CR3")
fetch -o "$work/whole" "$c/IMG_0007.CR3"
check "whole download" cmp -s "$work/whole" "$card/sd/DCIM/100CANON/IMG_0007.CR3"

# Events: the first poll reports the state, a long poll ends on DELETE, an added file is reported.
events="$base/ccapi/ver110/event/polling"
check "first event has storages" grep -qF '"storage":[' <<<"$(fetch "$events")"
fetch -o "$work/held" "$events?continue=on" &
held=$!
# Release until the held poll returns: a DELETE sent before the hold began releases nothing.
released=0
while kill -0 "$held" 2>/dev/null; do
  [[ "$(fetch -o /dev/null -w '%{http_code}' -X DELETE "$events")" == 200 ]] && released=1
  sleep 0.2
done
wait "$held"
check "release answers 200" test "$released" -eq 1
check "released long poll is empty" test "$(cat "$work/held")" = '{}'
# Whether the file arrives before or during the hold, the long poll reports it.
fetch -o "$work/added" "$events?continue=on" &
held=$!
sleep 0.2
cp "$card/sd/DCIM/100CANON/IMG_0001.JPG" "$card/sd/DCIM/100CANON/IMG_0500.JPG"
wait "$held"
check "long poll reports the added file" test "$(cat "$work/added")" = '{"addedcontents":["/ccapi/ver120/contents/sd/100CANON/IMG_0500.JPG"]}'
rm "$card/sd/DCIM/100CANON/IMG_0500.JPG"
check "poll reports the removed file" grep -qF '"deletedcontents":["/ccapi/ver120/contents/sd/100CANON/IMG_0500.JPG"]' <<<"$(fetch "$events")"

# Deletion: a protected file stays, another one goes.
check "protected delete answers 409" test "$(fetch -o "$work/del" -w '%{http_code}' -X DELETE "$c/IMG_0011.JPG")" = 409
check "protected delete message" test "$(cat "$work/del")" = '{"message":"File protected"}'
check "protected file kept" test -f "$card/sd/DCIM/100CANON/IMG_0011.JPG"
check "delete answers 200" test "$(fetch -o /dev/null -w '%{http_code}' -X DELETE "$c/IMG_0003.JPG")" = 200
check "deleted file gone" test ! -e "$card/sd/DCIM/100CANON/IMG_0003.JPG"

# The fault rule fires once.
check "fault fires" test "$(fetch -w ' %{http_code}' "$base/ccapi/ver100/devicestatus/battery")" = '{"message":"Device busy"} 503'
check "fault fired only once" test "$(fetch -o /dev/null -w '%{http_code}' "$base/ccapi/ver100/devicestatus/battery")" = 200

# The other fault actions, each once.
s2="$base/ccapi/ver120/contents/sd2/100CANON"
fetch -o "$work/cut" "$s2/IMG_0002.CR3" 2>/dev/null
check "close_body cuts the body" test "$(stat -c %s "$work/cut")" -eq 1000
check "wrong_length sends the declared bytes" test "$(fetch -o /dev/null -w '%{size_download}' "$s2/IMG_0001.JPG")" -eq "$(($(stat -c %s "$card/sd2/DCIM/100CANON/IMG_0001.JPG") - 10))"
check "then the whole file" cmp -s <(fetch "$s2/IMG_0001.JPG") "$card/sd2/DCIM/100CANON/IMG_0001.JPG"
d1="$base/ccapi/ver120/contents/sd/101CANON/IMG_0001.JPG"
check "trickled body is whole" cmp -s <(fetch "$d1?kind=thumbnail") <(fetch "$d1?kind=thumbnail")
check "stalled body is whole" test "$(fetch "$d1?kind=info")" = "$(fetch "$d1?kind=info")"
fetch -o "$work/bad.json" "$base/ccapi/ver100/deviceinformation"
check "malformed JSON breaks off" test "$(tail -c 2 "$work/bad.json")" = '{"'
check "then well-formed JSON" test "$(fetch "$base/ccapi/ver100/deviceinformation" | tail -c 1)" = "}"
check "close drops the connection" test "$(fetch -o /dev/null -w '%{http_code}' "$base/ccapi/ver100/functions/datetime" 2>/dev/null)" = 000
check "clock answers after that" grep -qF '"datetime":' <<<"$(fetch "$base/ccapi/ver100/functions/datetime")"

# SIGTERM ends the server cleanly.
kill -TERM "$pid"
wait "$pid"
status=$?
check "clean exit on SIGTERM" test "$status" -eq 0

# A fault file that is a bare array of rules is refused before serving.
echo '[{"path": "/deviceinformation", "action": "close"}]' >"$work/faults-bare.json"
timeout 20 "$sim" --card "$card" --port 0 --faults "$work/faults-bare.json" >"$work/bare.out" 2>"$work/bare.err"
status=$?
check "a bare array of rules exits with code 2" test "$status" -eq 2
check "and says which form it wants" grep -qF 'expected an object with a "rules" array' "$work/bare.err"

summary
