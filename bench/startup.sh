#!/usr/bin/env bash
# Start-up time: from process start to the page's first call reaching the
# router (the first "收到前端调用" line of the debug log), under Xvfb.
# Goal: at most 0.5 s. Usage: bench/startup.sh [runs]
#
# Where the time goes (release build, timestamps on the main thread, machine
# under load): loading the program and its libraries ~0.1 s before main; GTK's
# own start ~0.15 s; creating the web context and view ~0.15 s (WebKit's process
# pool and graphics set-up, in this process); the web process coming up until
# the page's load starts ~0.3 s, the longest step; serving the page and its
# two assets from memory ~0.05 s (inflating them takes under 2 ms); the page's
# script until its first call ~0.15 s. The backend itself (state, runtime,
# router) takes under 5 ms. Starting the page's load before the application
# registers and builds its window gained nothing measurable (apparently the web process
# is launched from the event loop only), nor did a document-viewer
# cache model; what is left is WebKit's and the page's own start.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
build="$root/build/bench"
"$root/scripts/bootstrap"
(cd "$root/app" && npm run --silent build >/dev/null)
cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" -j "${KOVA_JOBS:-6}" --target kovaexport >/dev/null
program="$build/app/backend/src/shell/kovaexport"

work="$(mktemp -d)"; trap 'rm -rf "$work"' EXIT
export KOVA_LOG=debug
times=()
for i in $(seq "$runs"); do
  export HOME="$work/home$i"; mkdir -p "$HOME"
  ms="$(xvfb-run -a -s "-screen 0 1024x800x24" bash -c '
    start=$(date +%s%N)
    "$0" 2>"$1/err" & p=$!
    for _ in $(seq 300); do grep -q "收到前端调用" "$1/err" && break; sleep 0.01; done
    kill $p; wait $p 2>/dev/null
    line=$(grep -m1 "收到前端调用" "$1/err" | cut -d" " -f1)
    first=$(date -d "$line" +%s%N)
    echo $(( (first - start) / 1000000 ))' "$program" "$work")"
  times+=("$ms")
  echo "run $i: ${ms} ms"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
ratio=$(awk -v m="$median" 'BEGIN { printf "%.2f", m / 500 }')
echo "startup: median ${median} ms over $runs runs = ${ratio} × the goal of 500 ms (goal: ≤ 1.00)"
