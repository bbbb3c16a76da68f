#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite. --asan runs it under AddressSanitizer and
# UndefinedBehaviorSanitizer instead; --portable builds the portable kernels alone (no vector code).
set -euo pipefail
cd "$(dirname "$0")/.."

preset=ci
[[ "${1:-}" == "--asan" ]] && preset=asan
[[ "${1:-}" == "--portable" ]] && preset=portable

bash tools/setup.sh
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"
