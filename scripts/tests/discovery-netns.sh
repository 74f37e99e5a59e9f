#!/usr/bin/env bash
# Discovery end to end over real multicast and broadcast: two network
# namespaces joined by a veth pair, the simulated camera answering SSDP in one,
# kova-discover-probe searching from the other. Needs root (iproute2).
#
# The camera is tools/camera-sim (--ssdp). Where this tree has no camera-sim at
# all, the probe's own minimal responder (--serve-camera) stands in for it.
# Build directory: KOVA_BUILD_DIR (default build/test).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"

# Network namespaces need root. CI runs as root, so there a missing tool or a
# refused namespace fails the suite; an ordinary user's run says why it is
# left out and passes.
if [[ "$(id -u)" -ne 0 ]]; then
  echo "$suite: not run: creating network namespaces needs root (CI runs it as root)"
  exit 0
fi
probe="$build/libs/kova-ccapi/kova-discover-probe"
require_tool ip "$probe"

sim=""
if [[ -d "$root/tools/camera-sim" ]]; then
  require_tool "$build/tools/camera-sim/camera-sim"
  sim="$build/tools/camera-sim/camera-sim"
fi

# Names unique to this run; addresses of a private range, only inside the namespaces.
tag="$$"
ns_cam="kova-dcam-$tag"
ns_probe="kova-dprobe-$tag"
veth_cam="kvc$tag"
veth_probe="kvp$tag"
cam_addr="10.213.77.1"
probe_addr="10.213.77.2"
at_exit 'ip netns del "$ns_cam" 2>/dev/null'
at_exit 'ip netns del "$ns_probe" 2>/dev/null'

ip netns add "$ns_cam" 2>/dev/null || fail "cannot create network namespaces here, though running as root"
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
track_pid "$cam_pid"
for _ in $(seq 1 100); do
  [[ -s "$work/camera.out" ]] && break
  kill -0 "$cam_pid" 2>/dev/null || { cat "$work/camera.err"; fail "$camera exited"; }
  sleep 0.1
done
base="$(head -n1 "$work/camera.out")"
[[ -n "$base" ]] || { cat "$work/camera.err"; fail "$camera printed no base URL"; }
echo "camera: $camera at $base"

# The camera's control URL as a client uses it: trailing "/" and one "/ccapi" removed.
normal() { local u="$1"; while [[ "$u" == */ ]]; do u="${u%/}"; done; echo "${u%/ccapi}"; }

# search NAME ARGS...: one discovery from the probe's namespace, one check.
search() {
  local name="$1"; shift
  local out
  if ! out="$(ip netns exec "$ns_probe" env -u KOVA_CAMERA_URL "$probe" --window 3000 "$@" 2>"$work/probe.err")"; then
    echo "FAIL: $name: $(cat "$work/probe.err")"; failed=$((failed + 1)); return
  fi
  local line
  line="$(grep -F "\"accessUrl\":\"$(normal "$base")" <<<"$out" | head -n1 || true)"
  if [[ -z "$line" ]]; then
    echo "FAIL: $name: camera at $base not among: $out"; failed=$((failed + 1)); return
  fi
  if ! grep -Eq '"udn":"[^"]+"' <<<"$line" || ! grep -Eq '"friendlyName":"[^"]+"' <<<"$line" ||
     ! grep -Eq '"modelName":"[^"]+"' <<<"$line"; then
    echo "FAIL: $name: description fields missing: $line"; failed=$((failed + 1)); return
  fi
  if [[ -z "$sim" ]]; then
    local want='{"udn":"uuid:6b6f7661-0000-1000-8000-000000000001","friendlyName":"Kova Probe Camera","modelName":"Probe R","serialNumber":"000000000001","accessUrl":"'"$base"'/ccapi","nickname":"probe","onService":true}'
    [[ "$line" == "$want" ]] || { echo "FAIL: $name: got $line, want $want"; failed=$((failed + 1)); return; }
  fi
  echo "ok: $name: $line"
  passed=$((passed + 1))
}

search "default search (multicast and broadcast)"
search "multicast only" --target 239.255.255.250:1900
search "broadcast only" --target 255.255.255.255:1900
summary
