#!/usr/bin/env bash
# Front-end benchmarks in Debian's Chromium: each case is a page of its own
# under bench/frontend/ (NAME.html, built with Vite against app/src) and a
# driver bench/frontend/NAME.case.mjs that loads it, measures, and prints its
# figures beside their goals. The pages carry their own fake backend, so no
# camera or backend process is involved.
#
#   bench/frontend.sh [CASE...]      (default: every case; e.g. "ingestion")
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$root/build/bench-frontend"
command -v chromium >/dev/null || { echo "bench/frontend: chromium is missing" >&2; exit 1; }
[[ -x "$root/app/node_modules/.bin/vite" ]] || { echo "bench/frontend: run npm ci in app/ first" >&2; exit 1; }

(cd "$root/app" && node_modules/.bin/vite build --config "$root/bench/frontend/vite.config.mjs" --outDir "$out" --emptyOutDir --logLevel warn)
cd "$root/app" && node "$root/bench/frontend/run.mjs" "$out" "$@"
