#!/usr/bin/env bash
# The loopback test host in Debian's Chromium behaves as the window does:
# reply ordering against channel messages, and a clean quit mid-export.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node "$devhost" "$sim"
require_file "$root/app/dist/index.html" "run npm run build in app/"
test_home
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Small files that all exist in the first target, and a large one on a
# camera slowed to 20000 bytes/s.
card="$work/card/sd/DCIM/100CANON"
mkdir -p "$card" "$work/ordering" "$work/export"
for n in $(seq -f "S%g" 24); do head -c 1000 /dev/urandom >"$card/$n.JPG"; done
head -c 3000000 /dev/urandom >"$card/BIG.JPG"
start_camera_sim --card "$work/card" --rate 20000
export KOVA_CAMERA_URL="$sim_url"

start_devhost
url="$devhost_url"
rc=0
(cd "$root/app" && KOVA_DEVHOST_PID="$devhost_pid" node e2e/devhost-transport.mjs "$url" \
  /ccapi/ver120/contents/sd/100CANON "$work/ordering" "$work/export") || rc=$?
if kill -0 "$devhost_pid" 2>/dev/null; then exit 1; fi
wait "$devhost_pid" && host_rc=0 || host_rc=$?
if [[ $host_rc -ne 0 ]]; then echo "not ok - the host exits with status 0 (got $host_rc)"; tail -5 "$devhost_log.err"; exit 1; fi
echo "ok - the host exited with status 0"
exit $rc
