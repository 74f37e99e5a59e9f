#!/usr/bin/env bash
# Every libFuzzer target for a short bounded time; any crash or sanitizer
# report fails the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh"
require_tool clang++
FUZZ_SECONDS="${FUZZ_SECONDS:-20}" "$root/fuzz/run"
