#!/usr/bin/env bash
# The browse view over the real content manager in headless Chromium: the
# browse view's test page with a scripted camera behind the bridge, driven by
# app/e2e/browse-real.mjs; screenshots land in <build>/browse-real-shots.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
build_browse_harness
(cd "$root/app" && node e2e/browse-real.mjs "$harness" "$build/browse-real-shots")
