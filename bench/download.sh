#!/usr/bin/env bash
# Streams a 1 MiB and a 1 GiB camera file through the transport (get_stream /
# next_chunk, release build) and through curl, then prints the throughput
# ratio and the peak memory of each download.
# Goals: at least 0.95 of curl's throughput on the large file; peak memory
# independent of the file size (the two peaks within 4 MiB).
#
# Files come from the simulated camera (tools/camera-sim) over a card made
# here. Without the simulator the card is served by `python3 -m http.server`
# (slow: both clients are then bound by that server). To use any other
# server set KOVA_BENCH_BASE_URL, KOVA_BENCH_SMALL_PATH and KOVA_BENCH_LARGE_PATH.
# KOVA_BENCH_RUNS (default 3) runs of each client on the large file; the best counts.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
runs="${KOVA_BENCH_RUNS:-3}"

command -v curl >/dev/null || { echo "download bench: curl is missing" >&2; exit 1; }

targets=(kova_bench_download)
have_sim=0
if [[ -f "$root/tools/camera-sim/CMakeLists.txt" ]]; then
  targets+=(camera-sim)
  have_sim=1
fi
cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" -j6 --target "${targets[@]}" >/dev/null
bench_bin="$build/bench/download/kova_bench_download"

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [[ -n "$server_pid" ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Waits for the first line of a server's output and prints it.
first_line() {
  local file="$1" i
  for ((i = 0; i < 200; i++)); do
    if [[ -s "$file" ]] && IFS= read -r line <"$file"; then
      printf '%s\n' "$line"
      return 0
    fi
    sleep 0.05
  done
  echo "download bench: the server did not start" >&2
  return 1
}

if [[ -n "${KOVA_BENCH_BASE_URL:-}" ]]; then
  base="$KOVA_BENCH_BASE_URL"
  small="${KOVA_BENCH_SMALL_PATH:?set KOVA_BENCH_SMALL_PATH too}"
  large="${KOVA_BENCH_LARGE_PATH:?set KOVA_BENCH_LARGE_PATH too}"
  source_name="$base"
else
  dir="$work/card/sd/DCIM/100CANON"
  mkdir -p "$dir"
  head -c $((1 << 20)) /dev/urandom >"$dir/MVI_0001.MP4"
  truncate -s $((1 << 30)) "$dir/MVI_0002.MP4"  # sparse: the page cache serves it without disk reads
  if ((have_sim)); then
    "$build/tools/camera-sim/camera-sim" --card "$work/card" --host 127.0.0.1 --port 0 >"$work/server.out" 2>"$work/server.err" &
    server_pid=$!
    base="$(first_line "$work/server.out")"
    small="/ccapi/ver120/contents/sd/100CANON/MVI_0001.MP4"
    large="/ccapi/ver120/contents/sd/100CANON/MVI_0002.MP4"
    source_name="camera-sim"
  else
    python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$work/card" >"$work/server.out" 2>"$work/server.err" &
    server_pid=$!
    port="$(first_line "$work/server.out" | sed -n 's/.* port \([0-9]*\).*/\1/p')"
    base="http://127.0.0.1:$port"
    small="/sd/DCIM/100CANON/MVI_0001.MP4"
    large="/sd/DCIM/100CANON/MVI_0002.MP4"
    source_name="python3 -m http.server (no camera-sim in this tree)"
  fi
fi

field() { sed -n "s/.*$1=\([^ ]*\).*/\1/p"; }
ours() { "$bench_bin" "$base$1"; }
theirs() { curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "$base$1"; }

small_line="$(ours "$small")"
best_ours=0 best_curl=0 large_rss=0 large_bytes=0
for ((i = 0; i < runs; i++)); do
  line="$(ours "$large")"
  large_bytes="$(field bytes <<<"$line")"
  rate="$(field mib_per_s <<<"$line")"
  rss="$(field peak_rss_kib <<<"$line")"
  awk -v a="$rate" -v b="$best_ours" 'BEGIN{exit !(a>b)}' && best_ours="$rate"
  ((rss > large_rss)) && large_rss="$rss"
  read -r size seconds < <(theirs "$large")
  rate="$(awk -v s="$size" -v t="$seconds" 'BEGIN{printf "%.1f", (t>0 ? s/1048576/t : 0)}')"
  awk -v a="$rate" -v b="$best_curl" 'BEGIN{exit !(a>b)}' && best_curl="$rate"
done
small_rss="$(field peak_rss_kib <<<"$small_line")"

ratio="$(awk -v a="$best_ours" -v b="$best_curl" 'BEGIN{printf "%.3f", (b>0 ? a/b : 0)}')"
growth=$((large_rss - small_rss))
echo "source:            $source_name"
echo "large file:        $large_bytes bytes, best of $runs runs"
echo "kova transport:    $best_ours MiB/s"
echo "curl:              $best_curl MiB/s"
echo "throughput ratio:  $ratio (goal >= 0.95): $(awk -v r="$ratio" 'BEGIN{print (r>=0.95 ? "met" : "missed")}')"
echo "peak RSS 1 MiB:    $small_rss KiB"
echo "peak RSS 1 GiB:    $large_rss KiB"
echo "RSS growth:        $growth KiB (goal <= 4096): $( ((growth <= 4096)) && echo met || echo missed)"
