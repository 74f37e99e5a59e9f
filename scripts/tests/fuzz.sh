#!/usr/bin/env bash
# Every libFuzzer target for a short bounded time; any crash or sanitizer
# report fails the run.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
command -v clang++ >/dev/null || { echo "fuzz: skipped: clang not installed"; exit 0; }
FUZZ_SECONDS="${FUZZ_SECONDS:-20}" "$root/bench/fuzz"
