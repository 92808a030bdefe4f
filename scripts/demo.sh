#!/usr/bin/env bash
# Builds the library and runs its main job on the bundled sample files.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPDFSIGN_BUILD_TESTS=OFF -DPDFSIGN_BUILD_BENCH=OFF >/dev/null
cmake --build build/release -j "$(nproc)" --target pdfsign_example
build/release/pdfsign_example examples/sample.pdf
