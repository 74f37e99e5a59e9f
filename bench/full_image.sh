#!/usr/bin/env bash
# The full preview of a 24-megapixel HIF (6000x4000, a grid of tiles as a
# camera writes it) through get_full_image
# against the simulated camera, beside the body fetched by curl and the
# HEIC-to-JPEG step alone. Goal: at most 1.0 s. A release build goes to
# build/bench; the test picture is made once and kept there (it takes a
# minute).
#
#   bench/full_image.sh [--rounds N]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
rounds=5
while (($#)); do
  case "$1" in
    --rounds) rounds="$2"; shift 2 ;;
    *) echo "usage: bench/full_image.sh [--rounds N]" >&2; exit 2 ;;
  esac
done
for cmd in curl convert identify heif-enc python3 ffmpeg; do
  command -v "$cmd" >/dev/null || { echo "bench/full_image: $cmd is missing" >&2; exit 1; }
done

cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" -j 6 --target kova_bench_full_image camera-sim >/dev/null

picture="$build/bench-data/grid-24mp.hif"
if [[ ! -s "$picture" ]]; then
  mkdir -p "$(dirname "$picture")"
  # Smooth shapes with fine grain, as a photo has: neither flat nor noise;
  # laid out as a camera writes it, a grid of 6 x 4 tiles.
  convert -size 1500x1000 plasma:fractal -resize 6000x4000 -attenuate 0.1 +noise Gaussian "$picture.png"
  python3 "$root/bench/full_image/make_grid_hif.py" "$picture.png" "$picture.tmp"
  mv "$picture.tmp" "$picture"
  rm -f "$picture.png"
fi

# A camera's 24 MP JPEG main image: fine detail, as a photo has.
jpeg="$build/bench-data/main-24mp.jpg"
if [[ ! -s "$jpeg" ]]; then
  ffmpeg -loglevel error -f lavfi -i "testsrc2=s=6000x4000" -frames:v 1 -q:v 3 -pix_fmt yuvj420p "$jpeg.tmp.jpg"
  mv "$jpeg.tmp.jpg" "$jpeg"
fi

# The suites' work folder, clean-up and camera-sim launcher, on this build.
suite="bench/full_image" KOVA_BUILD_DIR="$build"
source "$root/scripts/tests/lib.sh"

mkdir -p "$work/card/sd/DCIM/100CANON"
cp "$picture" "$work/card/sd/DCIM/100CANON/IMG_0001.HIF"
cp "$jpeg" "$work/card/sd/DCIM/100CANON/IMG_0002.JPG"
start_camera_sim --card "$work/card" --port 0
url="$sim_url"

"$build/bench/full_image/kova_bench_full_image" --url "$url" --path /ccapi/ver120/contents/sd/100CANON/IMG_0001.HIF \
  --file "$picture" --jpeg-path /ccapi/ver120/contents/sd/100CANON/IMG_0002.JPG --jpeg-file "$jpeg" --rounds "$rounds" 2>"$work/bench.log" || { rc=$?; cat "$work/bench.log" >&2; exit "$rc"; }
