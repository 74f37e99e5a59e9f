#!/usr/bin/env bash
# The headless invoker answers on standard output, one JSON object a line.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
bin="${KOVA_BUILD_DIR:-$root/build/test}/tools/kova-invoke/kova-invoke"
out="$(printf '{"cmd":"quit_ap","args":{}}\n{"cmd":"discovery_capabilities","args":{}}\n' | "$bin" 2>/dev/null)"
expected='{"id":1,"cmd":"quit_ap","rejected":"Command quit_ap not found"}
{"id":2,"cmd":"discovery_capabilities","ok":{"auto":true}}'
if [[ "$out" != "$expected" ]]; then
  echo "invoke: unexpected output:"; echo "$out"; exit 1
fi
echo "invoke: 1 passed, 0 failed"
