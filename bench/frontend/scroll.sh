#!/usr/bin/env bash
# Scrolling a 10,000-photo folder in the browse view, in Debian's Chromium:
# frame times (goal: p95 under 16.7 ms), the longest main-thread task (goal:
# under 50 ms) and on-screen tiles still blank 500 ms after a stop (goal: 0).
#
#   bench/frontend/scroll.sh
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command -v chromium >/dev/null || { echo "bench/frontend/scroll: chromium is not on PATH" >&2; exit 1; }
harness="$root/build/bench/browse-harness"
(cd "$root/app" && KOVA_BROWSE_HARNESS_OUT="$harness" npx vite build --config e2e/browse/vite.config.mjs)
node "$root/bench/frontend/scroll.mjs" "$harness"
