#!/usr/bin/env bash
# Every libFuzzer target for a short bounded time; any crash or sanitizer
# report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command -v clang++ >/dev/null || { echo "fuzz: clang++ is missing (scripts/bootstrap installs it)" >&2; exit 1; }
FUZZ_SECONDS="${FUZZ_SECONDS:-20}" "$root/fuzz/run"
