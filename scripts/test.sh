#!/usr/bin/env bash
# Installs what the tests need (when missing), then builds and runs the whole
# test suite twice: in the release build and in the sanitizer build
# (AddressSanitizer and UndefinedBehaviorSanitizer).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
testdata=$PWD/build/testdata   # fixtures shared by both builds

cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPDFSIGN_BUILD_TESTS=ON -DPDFSIGN_BUILD_BENCH=ON \
      -DPDFSIGN_TESTDATA_DIR="$testdata"
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDFSIGN_SANITIZE=ON \
      -DPDFSIGN_BUILD_BENCH=OFF -DPDFSIGN_TESTDATA_DIR="$testdata"
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

echo "all tests passed"
