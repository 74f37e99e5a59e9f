#!/usr/bin/env bash
# The headless invoker answers on standard output, one JSON object a line.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool "$invoke"
out="$(printf '{"cmd":"quit_ap","args":{}}\n{"cmd":"discovery_capabilities","args":{}}\n' | "$invoke" 2>/dev/null)"
expected='{"id":1,"cmd":"quit_ap","rejected":"Command quit_ap not found"}
{"id":2,"cmd":"discovery_capabilities","ok":{"auto":true}}'
check_eq "one JSON object a line, unknown command rejected" "$out" "$expected"
summary
