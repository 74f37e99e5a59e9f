#!/usr/bin/env bash
# The browse view in headless Chromium: its test page (the view over a
# scripted content manager) is built into the build folder and driven by
# app/e2e/browse.mjs; screenshots land in <build>/browse-shots.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node
require_file "$root/app/node_modules/playwright-core" "run npm ci in app/"

mkdir -p "$build"
harness="$build/browse-harness"
shots="$build/browse-shots"
(cd "$root/app" && KOVA_BROWSE_HARNESS_OUT="$harness" npx vite build --config e2e/browse/vite.config.mjs)
(cd "$root/app" && node e2e/browse.mjs "$harness" "$shots")
