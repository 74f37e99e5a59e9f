#!/usr/bin/env bash
# The loopback test host in Debian's Chromium behaves as the window does:
# reply ordering against channel messages, and a clean quit mid-export.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
devhost="$build/tools/kova-devhost/kova-devhost"
sim="$build/tools/camera-sim/camera-sim"
for tool in chromium node; do
  command -v "$tool" >/dev/null || { echo "devhost-transport: $tool not installed"; echo "devhost-transport: 0 passed, 1 failed"; exit 1; }
done
for bin in "$devhost" "$sim" "$root/app/dist/index.html"; do
  [[ -e "$bin" ]] || { echo "devhost-transport: $bin missing"; echo "devhost-transport: 0 passed, 1 failed"; exit 1; }
done

work="$(mktemp -d)"
pids=()
cleanup() { for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; rm -rf "$work"; }
trap cleanup EXIT
export HOME="$work/home"; mkdir -p "$HOME"
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

# Small files that all exist in the first target, and a large one on a
# camera slowed to 20000 bytes/s.
card="$work/card/sd/DCIM/100CANON"
mkdir -p "$card" "$work/ordering" "$work/export"
for n in $(seq -f "S%g" 24); do head -c 1000 /dev/urandom >"$card/$n.JPG"; done
head -c 3000000 /dev/urandom >"$card/BIG.JPG"
"$sim" --card "$work/card" --rate 20000 >"$work/sim.out" 2>/dev/null &
pids+=("$!")
for _ in $(seq 100); do [[ -s "$work/sim.out" ]] && break; sleep 0.05; done
export KOVA_CAMERA_URL="$(head -1 "$work/sim.out")"

"$devhost" >"$work/devhost.out" 2>"$work/devhost.err" &
devhost_pid=$!
pids+=("$devhost_pid")
for _ in $(seq 100); do [[ -s "$work/devhost.out" ]] && break; sleep 0.05; done
url="$(head -1 "$work/devhost.out")"
[[ -n "$url" ]] || { echo "devhost-transport: devhost did not start"; cat "$work/devhost.err"; exit 1; }
rc=0
(cd "$root/app" && KOVA_DEVHOST_PID="$devhost_pid" node e2e/devhost-transport.mjs "$url" \
  /ccapi/ver120/contents/sd/100CANON "$work/ordering" "$work/export") || rc=$?
if kill -0 "$devhost_pid" 2>/dev/null; then exit 1; fi
wait "$devhost_pid" && host_rc=0 || host_rc=$?
if [[ $host_rc -ne 0 ]]; then echo "not ok - the host exits with status 0 (got $host_rc)"; tail -5 "$work/devhost.err"; exit 1; fi
echo "ok - the host exited with status 0"
exit $rc
