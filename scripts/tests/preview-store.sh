#!/usr/bin/env bash
# The preview store on Chromium's real indexed database (app/e2e/preview-store.mjs).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command -v chromium >/dev/null || { echo "preview-store: chromium is not on PATH" >&2; exit 1; }
[[ -d "$root/app/node_modules/playwright-core" ]] || { echo "preview-store: app/node_modules missing (npm ci in app/)" >&2; exit 1; }
cd "$root/app" && node e2e/preview-store.mjs
