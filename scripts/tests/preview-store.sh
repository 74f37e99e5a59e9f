#!/usr/bin/env bash
# The preview store on Chromium's real indexed database (app/e2e/preview-store.mjs).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool chromium node
require_file "$root/app/node_modules/playwright-core" "run npm ci in app/"
cd "$root/app" && node e2e/preview-store.mjs
