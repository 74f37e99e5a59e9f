#!/usr/bin/env bash
# Browsing speed against the simulated camera, beside curl making the same
# requests: a folder of 10,000 entries (100 pages) listed by pages and whole,
# 500 JPEG thumbnails, and the HEIC-to-JPEG step of each HEVC thumbnail.
# Goals: within 1.10 of curl for the listing and the JPEG thumbnails; under
# 5 ms per 160x120 HEIC thumbnail. A release build goes to build/bench.
#
#   bench/browsing.sh [--entries N] [--thumbs N] [--rounds N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
entries=10000 thumbs=500 rounds=3
while (($#)); do
  case "$1" in
    --entries) entries="$2"; shift 2 ;;
    --thumbs) thumbs="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "usage: bench/browsing.sh [--entries N] [--thumbs N] [--rounds N]" >&2; exit 2 ;;
  esac
done
command -v curl >/dev/null || { echo "bench/browsing: curl is missing" >&2; exit 1; }

cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" -j 6 --target kova_bench_browsing camera-sim camera-sim-card >/dev/null

# The suites' work folder, clean-up and camera-sim launcher, on this build.
suite="bench/browsing" KOVA_BUILD_DIR="$build"
source "$root/scripts/tests/lib.sh"

"$root/scripts/make-sample-card" "$work/card" --photos 0 --tool "$build/tools/camera-sim/camera-sim-card" >/dev/null
# The large folder: one real photo under many names (hard links keep it small).
big="$work/card/sd/DCIM/103BENCH"
mkdir -p "$big"
photo="$work/card/sd/DCIM/100CANON/IMG_0001.JPG"
for ((i = 1; i <= entries; i++)); do
  ln "$photo" "$big/$(printf 'IMG%05d.JPG' "$i")"
done

start_camera_sim --card "$work/card" --port 0
url="$sim_url"

# The camera's path of a card folder, from its listing of the storage.
dir_of() {
  curl -s "$url/ccapi/ver120/contents/sd" | tr ',' '\n' | grep -o "/ccapi/[^\"]*/$1" | head -n 1
}

"$build/bench/browsing/kova_bench_browsing" --url "$url" --dir "$(dir_of 103BENCH)" --thumbs "$thumbs" \
  --heif-dir "$(dir_of 100CANON)" --rounds "$rounds" 2>"$work/bench.log" || { cat "$work/bench.log" >&2; exit 1; }
