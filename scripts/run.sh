#!/usr/bin/env bash
# Installs what is missing, builds the viewer and opens the given paths in it: scripts/run.sh PATH...
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
jobs=${KZ_JOBS:-$(nproc)}
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs" --target vorla
exec build/src/shell/vorla "$@"
