#!/usr/bin/env bash
# The browse view in headless Chromium: its test page (the view over a
# scripted content manager) is built into the build folder and driven by
# app/e2e/browse.mjs; screenshots land in <build>/browse-shots.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build_browse_harness
(cd "$root/app" && node e2e/browse.mjs "$harness" "$build/browse-shots")
