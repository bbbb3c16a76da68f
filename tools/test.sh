#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. --asan runs it under AddressSanitizer and
# UndefinedBehaviorSanitizer instead.
set -euo pipefail
cd "$(dirname "$0")/.."

preset=ci
[[ "${1:-}" == "--asan" ]] && preset=asan

bash tools/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
