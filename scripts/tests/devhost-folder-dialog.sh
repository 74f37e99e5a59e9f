#!/usr/bin/env bash
# The test host answers the shell's folder dialog: with --pick-folder DIR as
# if the user chose DIR, without it as if the user cancelled.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
devhost="${KOVA_BUILD_DIR:-$root/build/test}/tools/kova-devhost/kova-devhost"
[[ -x "$devhost" ]] || { echo "devhost-folder-dialog: $devhost not built"; exit 1; }
command -v curl >/dev/null || { echo "devhost-folder-dialog: curl missing"; exit 1; }

work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home"; mkdir -p "$HOME"

# Starts the host with the given options, sends one folder-dialog call and
# prints the reply line the page would receive.
dialog_reply() {
  local name="$1"; shift
  "$devhost" "$@" >"$work/$name.out" 2>"$work/$name.err" &
  pids+=("$!")
  for _ in $(seq 100); do [[ -s "$work/$name.out" ]] && break; sleep 0.05; done
  local url token base
  url="$(head -1 "$work/$name.out")"
  [[ -n "$url" ]] || { echo "devhost-folder-dialog: host did not start"; cat "$work/$name.err"; exit 1; }
  token="${url##*kovaToken=}"
  base="${url%%/\?*}"
  curl -sN -H "X-Kova-Token: $token" "$base/__ipc/events" >"$work/$name.events" &
  pids+=("$!")
  sleep 0.2
  curl -s -o /dev/null -H "X-Kova-Token: $token" -H 'Content-Type: application/json' \
    --data '{"id":7,"cmd":"plugin:dialog|open","args":{"title":"选择导出目录","directory":true,"multiple":false}}' \
    "$base/__ipc/invoke"
  for _ in $(seq 100); do grep -q '"id":7' "$work/$name.events" && break; sleep 0.05; done
  grep -o 'data: {"id":7.*' "$work/$name.events" | head -1
}

passed=0
failed=0
check() {
  if [[ "$2" == "$3" ]]; then passed=$((passed + 1)); else failed=$((failed + 1)); echo "devhost-folder-dialog: $1: got '$2', want '$3'"; fi
}

mkdir -p "$work/export here"
check "chosen folder" "$(dialog_reply picked --pick-folder "$work/export here")" "data: {\"id\":7,\"ok\":\"$work/export here\"}"
check "cancelled" "$(dialog_reply cancelled)" 'data: {"id":7,"ok":null}'

echo "devhost-folder-dialog: $passed passed, $failed failed"
[[ $failed -eq 0 ]]
