# shellcheck shell=bash disable=SC2034
# Shared start and clean-up for the shell suites; each suite sources it first:
#   source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
# It gives the build folder, one temporary work folder, one clean-up trap that
# ends every process the suite started, tool checks that fail the suite (a
# suite never passes as skipped), the camera-sim and kova-devhost launchers
# and the check counters. Processes must be started in the suite's own shell
# (start_camera_sim, start_devhost, or track_pid after "&"): a pid noted inside
# a $(...) substitution is lost with its subshell.

if [[ "${BASH_SOURCE[0]}" == "$0" ]]; then
  echo "lib.sh is sourced by the suites in this folder; it is no suite of its own" >&2
  exit 2
fi

suite="${suite:-$(basename "${BASH_SOURCE[1]:-$0}" .sh)}"
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
[[ "$build" = /* ]] || build="$root/$build"
invoke="$build/tools/kova-invoke/kova-invoke"
devhost="$build/tools/kova-devhost/kova-devhost"
sim="$build/tools/camera-sim/camera-sim"
card_tool="$build/tools/camera-sim/camera-sim-card"
# The kova-invoke driver (scripts/tests/kova_invoke.py) for Python drivers.
export PYTHONPATH="$root/scripts/tests${PYTHONPATH:+:$PYTHONPATH}"
export PYTHONDONTWRITEBYTECODE=1  # no __pycache__ beside the driver

passed=0
failed=0

# fail MESSAGE: the suite cannot go on; counts one failure and ends it.
fail() {
  echo "$suite: $*"
  echo "$suite: $passed passed, $((failed + 1)) failed"
  exit 1
}

# require_tool NAME...: a command on PATH, or a program built in the build
# folder; a missing one fails the suite.
require_tool() {
  local t
  for t in "$@"; do
    if [[ "$t" == */* ]]; then
      [[ -x "$t" ]] || fail "${t#"$build/"} is not built in $build"
    else
      command -v "$t" >/dev/null 2>&1 || fail "$t is not installed (scripts/bootstrap installs it)"
    fi
  done
}

# require_file PATH HINT: a file the suite needs (the built front end, ...).
require_file() {
  [[ -e "$1" ]] || fail "${1#"$root/"} is missing ($2)"
}

# require_frontend: the built front end and the browser test packages.
require_frontend() {
  require_file "$root/app/dist/index.html" "run npm run build in app/"
  require_file "$root/app/node_modules/playwright-core" "run npm ci in app/"
}

# The work folder and the processes to end when the suite exits.
work="$(mktemp -d)"
kova_pids=()
kova_at_exit=()

# track_pid PID: ends PID when the suite exits.
track_pid() { kova_pids+=("$1"); }
# at_exit COMMAND: runs COMMAND (a string) when the suite exits, before the
# work folder goes.
at_exit() { kova_at_exit+=("$1"); }

kova_cleanup() {
  local p c
  for p in "${kova_pids[@]}"; do kill "$p" 2>/dev/null || true; done
  # Give each a few seconds to end cleanly, then force it.
  for p in "${kova_pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$p" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$p" 2>/dev/null || true
    wait "$p" 2>/dev/null || true
  done
  for c in "${kova_at_exit[@]}"; do eval "$c" || true; done
  # KOVA_KEEP=1 keeps the work folder (logs, cards, replies) for a look.
  if [[ -n "${KOVA_KEEP:-}" ]]; then echo "$suite: work folder kept: $work"; else rm -rf "$work"; fi
}
trap kova_cleanup EXIT
# Bash runs no EXIT trap when a signal it does not catch ends it: a suite
# stopped from outside exits instead, so that it still cleans up.
trap 'exit 129' HUP
trap 'exit 130' INT
trap 'exit 143' TERM

# test_home: HOME becomes an empty folder below the work folder.
test_home() {
  export HOME="$work/home"
  mkdir -p "$HOME"
}

# wait_first_line FILE PID WHAT: waits (up to 10 s) for the first line of
# FILE, written by process PID; prints it, or fails the suite.
wait_first_line() {
  local file="$1" pid="$2" what="$3" line=""
  for _ in $(seq 200); do
    line="$(head -n 1 "$file" 2>/dev/null)"
    [[ -n "$line" ]] && { echo "$line"; return 0; }
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.05
  done
  echo "$suite: $what did not start" >&2
  cat "${file%.out}.err" >&2 2>/dev/null
  return 1
}

kova_started=0
# start_server NAME PROGRAM [ARGS...]: starts PROGRAM in the background in
# this shell and waits for its first output line (the URL it serves); sets
# server_pid, server_url and server_log ($server_log.out, $server_log.err).
start_server() {
  local name="$1" program="$2"
  shift 2
  require_tool "$program"
  kova_started=$((kova_started + 1))
  server_log="$work/$name-$kova_started"
  "$program" "$@" >"$server_log.out" 2>"$server_log.err" &
  server_pid=$!
  track_pid "$server_pid"
  server_url="$(wait_first_line "$server_log.out" "$server_pid" "$name")" || fail "$name did not start"
}

# start_camera_sim [ARGS...]: camera-sim; sets sim_url (its base URL),
# sim_pid and sim_log.
start_camera_sim() {
  start_server camera-sim "$sim" "$@"
  sim_url="$server_url" sim_pid="$server_pid" sim_log="$server_log"
}

# start_devhost [ARGS...]: kova-devhost; sets devhost_url (the page URL with
# its token), devhost_pid and devhost_log.
start_devhost() {
  start_server kova-devhost "$devhost" "$@"
  devhost_url="$server_url" devhost_pid="$server_pid" devhost_log="$server_log"
}

# check NAME COMMAND ARGS...: one check; passes when COMMAND succeeds.
# check NAME EXPRESSION: the same with one string, evaluated ("[[ -s '$f' ]]").
check() {
  local name="$1" ok=0
  shift
  if [[ $# -eq 1 ]]; then eval "$1" && ok=1; else "$@" && ok=1; fi
  if [[ $ok -eq 1 ]]; then
    passed=$((passed + 1))
    echo "ok - $name"
  else
    failed=$((failed + 1))
    echo "not ok - $name"
  fi
}

# check_eq NAME GOT WANT: one check of two equal texts.
check_eq() {
  if [[ "$2" == "$3" ]]; then check "$1" true; else check "$1: got '$2', want '$3'" false; fi
}

# add_counts PASSED FAILED: adds the counts a driver reported.
add_counts() {
  passed=$((passed + $1))
  failed=$((failed + $2))
}

# summary: prints "SUITE: N passed, M failed"; fails when M > 0 or nothing ran.
summary() {
  echo "$suite: $passed passed, $failed failed"
  [[ $failed -eq 0 && $passed -gt 0 ]]
}

# empty_shots: the suite's screenshot folder, $build/SUITE-shots, emptied;
# sets shots.
empty_shots() {
  shots="$build/$suite-shots"
  rm -rf "$shots"
  mkdir -p "$shots"
}

# build_browse_harness: the browse view's test page (app/e2e/browse/) built
# into $build/SUITE-harness, a folder of the suite's own; sets harness.
build_browse_harness() {
  require_tool chromium node
  require_file "$root/app/node_modules/playwright-core" "run npm ci in app/"
  mkdir -p "$build"
  harness="$build/$suite-harness"
  (cd "$root/app" && KOVA_BROWSE_HARNESS_OUT="$harness" npx vite build --config e2e/browse/vite.config.mjs)
}

# run_e2e NAME ARGS...: runs the browser driver app/e2e/NAME.mjs (built on
# e2e/checks.mjs, whose count line is "NAME: P passed, F failed") from app/,
# shows its other lines and adds its counts; a driver that ends without its
# count line fails the suite.
run_e2e() {
  local name="$1" out counts
  shift
  out="$(cd "$root/app" && node "e2e/$name.mjs" "$@")" || true
  echo "$out" | grep -v "^$name: [0-9]* passed" || true
  counts="$(echo "$out" | sed -n "s/^$name: \([0-9]*\) passed, \([0-9]*\) failed\$/\1 \2/p" | tail -n 1)"
  [[ -n "$counts" ]] || fail "the browser driver ended without its counts"
  add_counts $counts
}

# run_driver LABEL COMMAND...: runs a driver whose last line is "RESULT P F"
# (kova_invoke.Checks.result), shows its other lines and adds its counts; a
# driver that ends without that line, or with a failing status, counts one
# failure more.
run_driver() {
  local label="$1" out result p f rc=0
  shift
  out="$("$@")" || rc=$?
  grep -v '^RESULT ' <<<"$out" || true
  result="$(grep '^RESULT ' <<<"$out" | tail -n 1)"
  if [[ -z "$result" ]]; then
    echo "not ok - $label: the driver ended without a result (status $rc)"
    failed=$((failed + 1))
    return 0
  fi
  read -r _ p f <<<"$result"
  echo "$suite: $label: $p passed, $f failed"
  add_counts "$p" "$f"
  if [[ $rc -ne 0 ]]; then
    echo "not ok - $label: the driver ended with status $rc"
    failed=$((failed + 1))
  fi
}
