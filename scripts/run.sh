#!/usr/bin/env bash
# Installs what is missing, builds the viewer and opens the given paths in it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
scripts/build.sh
if [ -x build/src/shell/vorla ]; then
    exec build/src/shell/vorla "$@"
fi
echo "built; the viewer window is not there yet, so there is nothing to open." >&2
