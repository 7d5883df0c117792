#!/usr/bin/env bash
# Installs what is missing, builds everything, runs every test, then runs each fuzz target briefly
# under ASan/UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh --fuzz
jobs=${KZ_JOBS:-$(nproc)}
status=0
ctest --test-dir build-fuzz --output-on-failure -j "$jobs" || status=1
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
exit $status
