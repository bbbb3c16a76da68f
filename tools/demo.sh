#!/usr/bin/env bash
# Sets up and builds the project, then shows what the host does with the plug-in.
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
bin=build/release/bin
"$bin/zorvante" resources
