#!/usr/bin/env bash
# Start-up time: from process start to the page's first call reaching the
# router (the first "收到前端调用" line of the debug log), under Xvfb.
# Goal: at most 0.5 s. Usage: bench/startup.sh [runs]
#
# Where the time goes (release build, timestamps on the main thread, quiet
# machine under Xvfb, no GPU): linking the program's libraries ~0.1 s before
# main (WebKit brings 168 libraries, all bound at load; the page's process and
# the network process pay the same again); GTK's start ~0.1 s, most of it the
# software GL and its shader compiler loaded to choose visuals; the web
# context and view ~0.07 s (the same GL once more, for WebKit); the page's
# process from its launch to the page's load ~0.2 s; the page's script until
# its first call ~0.1 s. The backend takes under 5 ms.
# Done: the page's process is launched right after GTK starts, before the
# application registers and builds its window; the page's first calls leave
# before its first layout and paint instead of after them. Drawing on the CPU
# when there is no GPU would save ~0.1 s more, but WebKit's non-GL path spun
# a core and stalled screenshots in the window test, so GL stays.
# A desktop session has a session bus; without one GLib spawns dbus-launch at
# each attempt to reach it, so the runs take place on a session bus of their own.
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
  ms="$(dbus-run-session -- xvfb-run -a -s "-screen 0 1024x800x24" bash -c '
    start=$(date +%s%N)
    "$0" 2>"$1/err" & p=$!
    for _ in $(seq 300); do grep -q "收到前端调用" "$1/err" && break; sleep 0.01; done
    kill $p; wait $p 2>/dev/null
    line=$(grep -m1 "收到前端调用" "$1/err" | cut -d" " -f1)
    first=$(date -d "$line" +%s%N)
    echo $(( (first - start) / 1000000 ))' "$program" "$work" 2>>"$work/session.log" | tail -n 1)"
  times+=("$ms")
  echo "run $i: ${ms} ms"
done
sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
ratio=$(awk -v m="$median" 'BEGIN { printf "%.2f", m / 500 }')
echo "startup: median ${median} ms over $runs runs = ${ratio} × the goal of 500 ms (goal: ≤ 1.00)"
