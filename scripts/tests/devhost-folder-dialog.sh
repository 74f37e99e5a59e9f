#!/usr/bin/env bash
# The test host answers the shell's folder dialog: with --pick-folder DIR as
# if the user chose DIR, without it as if the user cancelled.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$devhost" curl
test_home

# Starts a host with the given options, sends one folder-dialog call and
# prints the reply line the page would receive.
dialog_reply() {
  local name="$1"; shift
  start_devhost "$@"
  local url="$devhost_url" token base
  token="${url##*kovaToken=}"
  base="${url%%/\?*}"
  curl -sN -H "X-Kova-Token: $token" "$base/__ipc/events" >"$work/$name.events" &
  track_pid "$!"
  sleep 0.2
  curl -s -o /dev/null -H "X-Kova-Token: $token" -H 'Content-Type: application/json' \
    --data '{"id":7,"cmd":"plugin:dialog|open","args":{"title":"选择导出目录","directory":true,"multiple":false}}' \
    "$base/__ipc/invoke"
  for _ in $(seq 100); do grep -q '"id":7' "$work/$name.events" && break; sleep 0.05; done
  grep -o 'data: {"id":7.*' "$work/$name.events" | head -1
}

# Each host is started in this shell (not in a $(...)), so the clean-up
# knows it; the reply is read back from a file.
mkdir -p "$work/export here"
dialog_reply picked --pick-folder "$work/export here" >"$work/picked.reply"
dialog_reply cancelled >"$work/cancelled.reply"
check_eq "chosen folder" "$(cat "$work/picked.reply")" "data: {\"id\":7,\"ok\":\"$work/export here\"}"
check_eq "cancelled" "$(cat "$work/cancelled.reply")" 'data: {"id":7,"ok":null}'
summary
