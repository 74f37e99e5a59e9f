#!/usr/bin/env bash
# The browse view in headless Chromium: its test page (the view over a
# scripted content manager) is built into the build folder and driven by
# app/e2e/browse.mjs; screenshots land in <build>/browse-shots.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${KOVA_BUILD_DIR:-$root/build/test}"
command -v chromium >/dev/null || { echo "browse: chromium is not on PATH" >&2; exit 1; }
[[ -d "$root/app/node_modules/playwright-core" ]] || { echo "browse: app/node_modules missing (npm ci in app/)" >&2; exit 1; }

mkdir -p "$build"
harness="$build/browse-harness"
shots="$build/browse-shots"
(cd "$root/app" && KOVA_BROWSE_HARNESS_OUT="$harness" npx vite build --config e2e/browse/vite.config.mjs)
(cd "$root/app" && node e2e/browse.mjs "$harness" "$shots")
