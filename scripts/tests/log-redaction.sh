#!/usr/bin/env bash
# A whole session at debug level (connect, list, thumbnails, export, log
# export) must leave no camera address, camera path or file name in the clear
# on standard error or in the saved log, and the lines about one file must
# share one fingerprint.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$invoke" "$sim" convert

card="$work/card/sd/DCIM/100CANON"
mkdir -p "$card" "$work/out" "$work/home/Downloads"
for n in 1 2 3; do
  convert -size 64x48 "xc:rgb($((n * 60)),90,30)" "$card/IMG_000$n.JPG"
done
start_camera_sim --card "$work/card" --port 0
url="$sim_url"

export HOME="$work/home" KOVA_LOG=debug KOVA_CAMERA_URL="$url"
unset XDG_STATE_HOME USERPROFILE
dir="/ccapi/ver120/contents/sd/100CANON"
{
  echo '{"cmd":"discover_cameras","args":{}}'
  echo "{\"cmd\":\"connect_camera\",\"args\":{\"udn\":\"override:$url\"}}"
  echo '{"cmd":"list_contents","args":{"storage":"sd","directory":"100CANON"}}'
  echo "{\"cmd\":\"load_content_info\",\"args\":{\"paths\":[\"$dir/IMG_0001.JPG\",\"$dir/IMG_0002.JPG\"]}}"
  for n in 1 2 3; do echo "{\"cmd\":\"get_thumbnail\",\"args\":{\"path\":\"$dir/IMG_000$n.JPG\"}}"; done
  echo "{\"cmd\":\"get_full_image\",\"args\":{\"path\":\"$dir/IMG_0001.JPG\",\"kind\":\"display\"}}"
  echo "{\"cmd\":\"start_export\",\"args\":{\"request\":{\"target\":{\"kind\":\"path\",\"path\":\"$work/out\"},\"paths\":[\"$dir/IMG_0001.JPG\",\"$dir/IMG_0002.JPG\",\"$dir/MISSING.JPG\"]},\"onEvent\":\"\$channel\"}}"
  echo '{"sleep":1500}'
  echo '{"cmd":"save_log_file","args":{}}'
} | "$invoke" >"$work/replies" 2>"$work/stderr"

saved="$(grep -o '"path":"[^"]*kova-export-[^"]*\.log"' "$work/replies" | head -1 | cut -d'"' -f4)"
check "the session ran and the log was saved" "[[ -n '$saved' && -s '$saved' ]]"
check "files were exported" "[[ -s '$work/out/IMG_0001.JPG' ]]"
check "debug lines were written" "grep -q DEBUG '$work/stderr'"
for f in "$work/stderr" "$saved"; do
  name="$(basename "$f")"
  check "$name: no http:// in the clear" "! grep -q 'http://' '$f'"
  check "$name: no /ccapi in the clear" "! grep -q '/ccapi' '$f'"
  check "$name: no camera file name in the clear" "! grep -qE 'IMG_000[0-9]|MISSING' '$f'"
done
# The same text always gets the same fingerprint: at least one fingerprint
# stands in more than one line.
repeat="$(grep -o '<redacted:[0-9a-f]\{8\}>' "$saved" | sort | uniq -c | awk '$1 > 1' | wc -l)"
check "lines about one file share one fingerprint ($repeat repeated)" "[[ $repeat -gt 0 ]]"
summary
