#!/usr/bin/env bash
# Discovery end to end over real multicast and broadcast: two network
# namespaces joined by a veth pair, the simulated camera answering SSDP in one,
# kova-discover-probe searching from the other. Needs root (iproute2).
#
# The camera is tools/camera-sim (--ssdp). Where this tree has no camera-sim at
# all, the probe's own minimal responder (--serve-camera) stands in for it.
# Build directory: KOVA_BUILD_DIR (default build/test).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
[[ "$build" = /* ]] || build="$root/$build"

skip() { echo "skipped: $*"; exit 0; }

[[ "$(id -u)" -eq 0 ]] || skip "discovery-netns needs root to create network namespaces"
command -v ip >/dev/null 2>&1 || skip "iproute2 (ip) is not installed"
probe="$build/libs/kova-ccapi/kova-discover-probe"
[[ -x "$probe" ]] || skip "kova-discover-probe is not built in $build"

sim=""
if [[ -d "$root/tools/camera-sim" ]]; then
  sim="$(find "$build/tools" -type f -name camera-sim -perm -u+x 2>/dev/null | head -n1 || true)"
  [[ -n "$sim" ]] || skip "camera-sim is not built in $build"
fi

# Names unique to this run; addresses of a private range, only inside the namespaces.
tag="$$"
ns_cam="kova-dcam-$tag"
ns_probe="kova-dprobe-$tag"
veth_cam="kvc$tag"
veth_probe="kvp$tag"
cam_addr="10.213.77.1"
probe_addr="10.213.77.2"
work="$(mktemp -d)"
cam_pid=""

cleanup() {
  if [[ -n "$cam_pid" ]]; then kill "$cam_pid" 2>/dev/null || true; wait "$cam_pid" 2>/dev/null || true; fi
  ip netns del "$ns_cam" 2>/dev/null || true
  ip netns del "$ns_probe" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

ip netns add "$ns_cam" 2>/dev/null || skip "cannot create network namespaces here"
ip netns add "$ns_probe"
ip link add "$veth_cam" type veth peer name "$veth_probe"
ip link set "$veth_cam" netns "$ns_cam"
ip link set "$veth_probe" netns "$ns_probe"
for side in "$ns_cam:$veth_cam:$cam_addr" "$ns_probe:$veth_probe:$probe_addr"; do
  IFS=: read -r ns dev addr <<<"$side"
  ip -n "$ns" link set lo up
  ip -n "$ns" addr add "$addr/24" dev "$dev"
  ip -n "$ns" link set "$dev" up
  # The multicast group and the limited broadcast leave through the veth.
  ip -n "$ns" route add default dev "$dev"
done

# The camera, in its namespace; its first stdout line is its base URL.
if [[ -n "$sim" ]]; then
  card="$work/card"
  mkdir -p "$card/DCIM/100PHOTO"
  printf 'kova' >"$card/DCIM/100PHOTO/IMG_0001.JPG"
  ip netns exec "$ns_cam" "$sim" --card "$card" --ssdp --host "$cam_addr" >"$work/camera.out" 2>"$work/camera.err" &
  camera="camera-sim"
else
  ip netns exec "$ns_cam" "$probe" --serve-camera "$cam_addr" >"$work/camera.out" 2>"$work/camera.err" &
  camera="the probe's responder (no tools/camera-sim in this tree)"
fi
cam_pid=$!
for _ in $(seq 1 100); do
  [[ -s "$work/camera.out" ]] && break
  kill -0 "$cam_pid" 2>/dev/null || { echo "FAIL: $camera exited"; cat "$work/camera.err"; exit 1; }
  sleep 0.1
done
base="$(head -n1 "$work/camera.out")"
[[ -n "$base" ]] || { echo "FAIL: $camera printed no base URL"; cat "$work/camera.err"; exit 1; }
echo "camera: $camera at $base"

# The camera's control URL as a client uses it: trailing "/" and one "/ccapi" removed.
normal() { local u="$1"; while [[ "$u" == */ ]]; do u="${u%/}"; done; echo "${u%/ccapi}"; }

status=0
check() {  # check NAME ARGS...: one discovery from the probe's namespace
  local name="$1"; shift
  local out
  if ! out="$(ip netns exec "$ns_probe" env -u KOVA_CAMERA_URL "$probe" --window 3000 "$@" 2>"$work/probe.err")"; then
    echo "FAIL: $name: $(cat "$work/probe.err")"; status=1; return
  fi
  local line
  line="$(grep -F "\"accessUrl\":\"$(normal "$base")" <<<"$out" | head -n1 || true)"
  if [[ -z "$line" ]]; then
    echo "FAIL: $name: camera at $base not among: $out"; status=1; return
  fi
  if ! grep -Eq '"udn":"[^"]+"' <<<"$line" || ! grep -Eq '"friendlyName":"[^"]+"' <<<"$line" ||
     ! grep -Eq '"modelName":"[^"]+"' <<<"$line"; then
    echo "FAIL: $name: description fields missing: $line"; status=1; return
  fi
  if [[ -z "$sim" ]]; then
    local want='{"udn":"uuid:6b6f7661-0000-1000-8000-000000000001","friendlyName":"Kova Probe Camera","modelName":"Probe R","serialNumber":"000000000001","accessUrl":"'"$base"'/ccapi","nickname":"probe","onService":true}'
    [[ "$line" == "$want" ]] || { echo "FAIL: $name: got $line, want $want"; status=1; return; }
  fi
  echo "ok: $name: $line"
}

check "default search (multicast and broadcast)"
check "multicast only" --target 239.255.255.250:1900
check "broadcast only" --target 255.255.255.255:1900
exit "$status"
