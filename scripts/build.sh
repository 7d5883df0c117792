#!/usr/bin/env bash
# Configures and builds the project in build/ (ordinary build) and, with --fuzz, the sanitised
# libFuzzer build in build-fuzz/ with clang-16.
set -euo pipefail
cd "$(dirname "$0")/.."
jobs=${KZ_JOBS:-$(nproc)}

cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"

if [ "${1:-}" = "--fuzz" ]; then
    cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKZ_FUZZ=ON \
        -DCMAKE_C_COMPILER=clang-16 -DCMAKE_CXX_COMPILER=clang++-16 >/dev/null
    cmake --build build-fuzz -j "$jobs" --target kz_fuzz_all
fi
