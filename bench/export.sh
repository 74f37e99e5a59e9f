#!/usr/bin/env bash
# Export speed and memory against the simulated camera, beside curl writing
# the same files to the same disk (a final sync counted for both): 200 files
# of 5 MiB, one file of 2 GiB, and 5 MiB files over a camera's Wi-Fi
# (camera-sim --rate 5000000 --latency-ms 20).
# Goals: at least 0.90 of curl's throughput; peak resident memory of the
# 2 GiB export within 8 MiB of the 5 MiB one; on the Wi-Fi link the round
# within 1.02 of size / rate (best and median of --rounds rounds). A
# release build goes to build/bench; the files
# are written below it. Every camera-sim it starts is ended at exit.
#
# Where the time went (perf record and perf trace -s on the release build,
# 200 x 5 MiB, round 4.2 s under tracing): a third in the 400 fsyncs (each
# file and its folder, 1.3 s) that held the link still between files, the
# rest in file writes (1.3 s) and socket reads (1.1 s); 92% of the CPU time is
# the kernel's copies, our code, JSON and logging under 5%. So the publish
# (fsync, rename, folder sync) now runs on the blocking pool while the next
# file downloads.
# On the Wi-Fi link the round took 1.033-1.038 x size / rate: before each
# file its size request and its download request waited one answer time
# each (20 ms here) with the link idle. Those two requests now leave while
# the file before is still arriving, once the rest of its body should take
# no longer than twice the camera's answer time (1.005 x size / rate).
#
#   bench/export.sh [--files N] [--no-big] [--wifi-files N] [--rounds N]
#
#   --files N       files of 5 MiB in the first case (default 200)
#   --no-big        skip the 2 GiB case (it needs about 6 GiB of disk)
#   --wifi-files N  files of 5 MiB over the slow link (default 10; 0 skips it)
#   --rounds N      runs of each side per case, the best counts (default 3)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build="$root/build/bench"
files=200 big=1 wifi_files=10 rounds=3
while (($#)); do
  case "$1" in
    --files) files="$2"; shift 2 ;;
    --no-big) big=0; shift ;;
    --wifi-files) wifi_files="$2"; shift 2 ;;
    --rounds) rounds="$2"; shift 2 ;;
    *) sed -n '25,30p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2 ;;
  esac
done
command -v curl >/dev/null || { echo "bench/export: curl is missing" >&2; exit 1; }
((files >= 1 && files <= 9999 && wifi_files <= files && rounds >= 1)) || { echo "bench/export: bad file counts" >&2; exit 2; }

cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" -j 6 --target kova_bench_export_jobs camera-sim >/dev/null

work="$(mktemp -d "$build/export-run.XXXXXX")"
sims=()
cleanup() {
  for p in "${sims[@]}"; do kill "$p" 2>/dev/null && wait "$p" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT

mib=$((1024 * 1024))
card="$work/card"
mkdir -p "$card/sd/DCIM/100CANON" "$card/sd/DCIM/101BIG"
# One 5 MiB photo under many names (hard links keep the card small).
head -c $((5 * mib)) /dev/urandom >"$card/sd/DCIM/100CANON/IMG_0001.JPG"
for ((i = 2; i <= files; i++)); do
  ln "$card/sd/DCIM/100CANON/IMG_0001.JPG" "$card/sd/DCIM/100CANON/$(printf 'IMG_%04d.JPG' "$i")"
done
((big)) && head -c $((2048 * mib)) /dev/urandom >"$card/sd/DCIM/101BIG/MVI_0001.MP4"
cat "$card"/sd/DCIM/*/* >/dev/null  # both sides read from the page cache

# Runs in this shell (never inside a command substitution, whose subshell
# would keep the pid from the clean-up list); the base URL lands in $sim_url.
start_sim() {  # start_sim OUTFILE [camera-sim options...]
  local outfile="$1"; shift
  "$build/tools/camera-sim/camera-sim" --card "$card" --port 0 "$@" >"$outfile" 2>"$outfile.err" &
  sims+=("$!")
  for _ in $(seq 200); do [[ -s "$outfile" ]] && break; sleep 0.05; done
  sim_url="$(head -n 1 "$outfile")"
}
start_sim "$work/sim.out"
url="$sim_url"
[[ "$url" == http://* ]] || { echo "bench/export: camera-sim did not start" >&2; exit 1; }

now() { date +%s.%N; }
json_field() { sed -n "s/.*\"$2\":\\([^,}]*\\).*/\\1/p" <<<"$1" | tr -d '"'; }
calc() { awk "BEGIN { printf \"%.${2:-2}f\", ($1) }"; }

# kova: one export job of the paths in $1 into $2 (its own process, so its
# peak memory is its own); prints the bench line.
kova_export() {
  rm -rf "$2"
  sync
  "$build/bench/export_jobs/kova_bench_export_jobs" --url "$3" --out "$2" --paths "$1" 2>>"$work/bench.log"
}
# curl: the same files, one connection, into $2; prints the seconds.
curl_export() {
  rm -rf "$2"
  mkdir -p "$2"
  sync
  local cfg="$work/curl.cfg"
  : >"$cfg"
  while read -r p; do printf 'url = "%s%s"\noutput = "%s/%s"\n' "$url" "$p" "$2" "${p##*/}" >>"$cfg"; done <"$1"
  local t0 t1
  t0="$(now)"
  curl -s --fail -K "$cfg"
  sync
  t1="$(now)"
  calc "$t1 - $t0" 3
}

# Prints ok or MISSED; a miss is remembered for the exit status.
verdict() { if (($1)); then echo "ok"; else touch "$work/missed"; echo "MISSED"; fi; }

# The best of --rounds runs of each side, taken in turns.
run_case() {  # run_case LABEL LIST BYTES
  local label="$1" list="$2" bytes="$3"
  local line="" kova_s="" curl_s="" ratio r one t
  peak_kib=0
  for ((r = 0; r < rounds; r++)); do
    one="$(kova_export "$list" "$work/out-kova" "$url")"
    [[ "$(json_field "$one" state)" == Completed ]] || { echo "bench/export: $label: $one" >&2; exit 1; }
    t="$(json_field "$one" total_s)"
    if [[ -z "$kova_s" ]] || (($(calc "$t < $kova_s" 0))); then kova_s="$t" line="$one"; fi
    (($(json_field "$one" peak_rss_kib) > peak_kib)) && peak_kib="$(json_field "$one" peak_rss_kib)"
    t="$(curl_export "$list" "$work/out-curl")"
    if [[ -z "$curl_s" ]] || (($(calc "$t < $curl_s" 0))); then curl_s="$t"; fi
    cmp -s "$work/out-kova/$(basename "$(tail -n 1 "$list")")" "$work/out-curl/$(basename "$(tail -n 1 "$list")")" ||
      { echo "bench/export: $label: the exported file differs from curl's" >&2; exit 1; }
  done
  ratio="$(calc "$curl_s / $kova_s")"
  echo "$label: kova $(calc "$kova_s" 2) s ($(calc "$bytes / $kova_s / $mib" 1) MiB/s; start $(calc "$(json_field "$line" start_s)" 2) s," \
    "sync $(calc "$(json_field "$line" sync_s)" 2) s), curl $(calc "$curl_s" 2) s ($(calc "$bytes / $curl_s / $mib" 1) MiB/s):" \
    "ratio $ratio (goal >= 0.90) $(verdict "$(calc "$ratio >= 0.90" 0)")"
  rm -rf "$work/out-kova" "$work/out-curl"
}

list_small="$work/small.list"
for ((i = 1; i <= files; i++)); do printf '/ccapi/ver120/contents/sd/100CANON/IMG_%04d.JPG\n' "$i"; done >"$list_small"
run_case "$files x 5 MiB" "$list_small" $((files * 5 * mib))
small_peak="$peak_kib"

if ((big)); then
  echo "/ccapi/ver120/contents/sd/101BIG/MVI_0001.MP4" >"$work/big.list"
  run_case "1 x 2 GiB" "$work/big.list" $((2048 * mib))
  diff_kib=$((peak_kib > small_peak ? peak_kib - small_peak : small_peak - peak_kib))
  echo "peak resident memory: $(calc "$small_peak / 1024" 1) MiB (5 MiB files), $(calc "$peak_kib / 1024" 1) MiB (2 GiB)," \
    "difference $(calc "$diff_kib / 1024" 1) MiB (goal <= 8) $(verdict "$((diff_kib <= 8192))")"
else
  echo "peak resident memory: $(calc "$small_peak / 1024" 1) MiB (5 MiB files); 2 GiB case skipped"
fi

if ((wifi_files > 0)); then
  rate=5000000
  start_sim "$work/wifi.out" --rate "$rate" --latency-ms 20
  wifi_url="$sim_url"
  head -n "$wifi_files" "$list_small" >"$work/wifi.list"
  ideal="$(calc "$wifi_files * 5 * $mib / $rate" 3)"
  shares=() wholes=()
  for ((r = 0; r < rounds; r++)); do
    line="$(kova_export "$work/wifi.list" "$work/out-wifi" "$wifi_url")"
    [[ "$(json_field "$line" state)" == Completed ]] || { echo "bench/export: Wi-Fi: $line" >&2; exit 1; }
    shares+=("$(calc "$(json_field "$line" round_s) / $ideal" 4)")
    wholes+=("$(calc "$(json_field "$line" total_s) / $ideal" 4)")
  done
  best_share="$(printf '%s\n' "${shares[@]}" | sort -g | head -n 1)"
  median_share="$(printf '%s\n' "${shares[@]}" | sort -g | awk '{v[NR]=$1} END { print (NR % 2 ? v[(NR+1)/2] : (v[NR/2] + v[NR/2+1]) / 2) }')"
  echo "Wi-Fi ($wifi_files x 5 MiB at $rate B/s, 20 ms latency, $rounds rounds): size / rate $(calc "$ideal" 2) s;" \
    "round / (size / rate) best $(calc "$best_share" 3), median $(calc "$median_share" 3)" \
    "(goal <= 1.02) $(verdict "$(calc "$median_share <= 1.02" 0)");" \
    "with the start (space check) best $(calc "$(printf '%s\n' "${wholes[@]}" | sort -g | head -n 1)" 3)"
fi
[[ ! -e "$work/missed" ]]
