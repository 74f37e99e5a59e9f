#!/usr/bin/env bash
# Streams a 1 MiB and a 1 GiB camera file through the transport (get_stream /
# next_chunk, bench build) and through curl, then prints the throughput
# ratio, the CPU time per byte of each client and the peak memory of each
# download.
# Goals: at least 0.95 of curl's throughput on the large file; CPU time
# (user + system) at most 1.05 of curl's; peak memory independent of the file
# size (the two peaks within 4 MiB).
#
# The two clients run alternately, KOVA_BENCH_RUNS (default 5) times each on
# the large file; each ratio is given for the best run of each side and as
# the median of the runs' side-by-side ratios (the machine may be busy).
#
# Where the factor of two went (perf record of the bench binary beside curl):
# not in the read size, the per-chunk deadline timer, the single runtime
# thread or the overlong-body check, whose costs are all under 2%: 60% of our
# time was the kernel's copy out of the socket (_copy_to_iter), five times as
# long per byte as curl's. That copy (rep movsb) runs two to three times
# slower when its destination does not start on a 64-byte boundary, and a
# std::vector's storage starts 16 bytes into one; a bare reader of the same
# socket showed the same penalty at offsets 8 to 24. Chunks now land in an
# aligned buffer (kova::ChunkBuffer) that also grows without zeroing.
#
# Files come from the simulated camera (tools/camera-sim) over a card made
# here. Without the simulator the card is served by `python3 -m http.server`
# (slow: both clients are then bound by that server). To use any other
# server set KOVA_BENCH_BASE_URL, KOVA_BENCH_SMALL_PATH and KOVA_BENCH_LARGE_PATH.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
runs="${KOVA_BENCH_RUNS:-5}"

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
# Each client run under the shell's clock: "user system" CPU seconds on the
# last line of the time file.
TIMEFORMAT='%U %S'
ours() { { time "$bench_bin" "$base$1" >"$work/ours.out"; } 2>"$work/ours.time"; }
theirs() { { time curl -s -o /dev/null -w '%{size_download} %{time_total}\n' "$base$1" >"$work/curl.out"; } 2>"$work/curl.time"; }
cpu_of() { tail -n 1 "$1" | awk '{printf "%.4f", $1 + $2}'; }

ours "$small"
small_line="$(cat "$work/ours.out")"
large_rss=0 large_bytes=0
rates_ours=() rates_curl=() cpus_ours=() cpus_curl=()
for ((i = 0; i < runs; i++)); do
  ours "$large"
  line="$(cat "$work/ours.out")"
  large_bytes="$(field bytes <<<"$line")"
  rss="$(field peak_rss_kib <<<"$line")"
  ((rss > large_rss)) && large_rss="$rss"
  rates_ours+=("$(field mib_per_s <<<"$line")")
  cpus_ours+=("$(awk -v c="$(cpu_of "$work/ours.time")" -v b="$large_bytes" 'BEGIN{printf "%.4f", c / (b / 1073741824)}')")
  theirs "$large"
  read -r size seconds <"$work/curl.out"
  rates_curl+=("$(awk -v s="$size" -v t="$seconds" 'BEGIN{printf "%.1f", (t>0 ? s/1048576/t : 0)}')")
  cpus_curl+=("$(awk -v c="$(cpu_of "$work/curl.time")" -v b="$size" 'BEGIN{printf "%.4f", c / (b / 1073741824)}')")
done
small_rss="$(field peak_rss_kib <<<"$small_line")"

# stats "best" "higher|lower" VALUES...: the best (highest or lowest) value, or the median.
stats() {
  local what="$1" order="$2"
  shift 2
  printf '%s\n' "$@" | sort -g | awk -v w="$what" -v o="$order" '{v[NR]=$1} END {
    if (w == "best") print (o == "higher" ? v[NR] : v[1]);
    else print (NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2) }'
}
pair_ratios() {  # pair_ratios NAME_A NAME_B: a[i]/b[i] for every run
  local -n a="$1" b="$2"
  local k
  for ((k = 0; k < ${#a[@]}; k++)); do awk -v x="${a[k]}" -v y="${b[k]}" 'BEGIN{printf "%.4f\n", (y>0 ? x/y : 0)}'; done
}
mapfile -t rate_ratios < <(pair_ratios rates_ours rates_curl)
mapfile -t cpu_ratios < <(pair_ratios cpus_ours cpus_curl)
verdict() { awk -v r="$1" -v g="$2" -v o="$3" 'BEGIN{print ((o == "ge" ? r >= g : r <= g) ? "met" : "missed")}'; }

best_ours="$(stats best higher "${rates_ours[@]}")" best_curl="$(stats best higher "${rates_curl[@]}")"
ratio_best="$(awk -v a="$best_ours" -v b="$best_curl" 'BEGIN{printf "%.3f", (b>0 ? a/b : 0)}')"
ratio_median="$(printf '%.3f' "$(stats median higher "${rate_ratios[@]}")")"
cpu_ours_best="$(stats best lower "${cpus_ours[@]}")" cpu_curl_best="$(stats best lower "${cpus_curl[@]}")"
cpu_best="$(awk -v a="$cpu_ours_best" -v b="$cpu_curl_best" 'BEGIN{printf "%.3f", (b>0 ? a/b : 0)}')"
cpu_median="$(printf '%.3f' "$(stats median lower "${cpu_ratios[@]}")")"
growth=$((large_rss - small_rss))
echo "source:            $source_name"
echo "large file:        $large_bytes bytes, $runs runs of each client, alternating"
echo "kova transport:    best $best_ours MiB/s, median $(stats median higher "${rates_ours[@]}") MiB/s; CPU per GiB best $cpu_ours_best s"
echo "curl:              best $best_curl MiB/s, median $(stats median higher "${rates_curl[@]}") MiB/s; CPU per GiB best $cpu_curl_best s"
echo "throughput ratio:  best-of $ratio_best, median $ratio_median (goal >= 0.95): $(verdict "$ratio_best" 0.95 ge) / $(verdict "$ratio_median" 0.95 ge)"
echo "CPU per byte:      best-of $cpu_best, median $cpu_median x curl's (goal <= 1.05): $(verdict "$cpu_best" 1.05 le) / $(verdict "$cpu_median" 1.05 le)"
echo "peak RSS 1 MiB:    $small_rss KiB"
echo "peak RSS 1 GiB:    $large_rss KiB"
echo "RSS growth:        $growth KiB (goal <= 4096): $( ((growth <= 4096)) && echo met || echo missed)"
