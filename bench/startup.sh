#!/usr/bin/env bash
# Start-up time: from process start to the page's first call reaching the
# router (the first "收到前端调用" line of the debug log), under Xvfb.
# Goal: under 0.5 s. Usage: bench/startup.sh [runs]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
runs="${1:-5}"
build="$root/build/bench"
"$root/scripts/bootstrap"
(cd "$root/app" && npm run --silent build >/dev/null)
cmake -S "$root" --preset bench >/dev/null
cmake --build "$build" --target kovaexport >/dev/null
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
echo "startup: median $(( ${sorted[$((runs / 2))]} )) ms over $runs runs (goal < 500 ms)"
