#!/usr/bin/env bash
# Installs what the tests need (when missing), then builds and runs the whole
# test suite: in the release build, under valgrind's memcheck (no errors and
# no leaks), the constant-time check of RSA signing under memcheck, in the
# sanitizer build (AddressSanitizer and UndefinedBehaviorSanitizer), and the
# concurrent calls under ThreadSanitizer; last, each fuzz target runs for a
# short smoke time on its corpus (scripts/fuzz.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh

jobs=$(nproc)
testdata=$PWD/build/testdata   # fixtures shared by all builds
step() { echo "== $1 ($(date -u +%T))"; }

step "release build and tests"
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DPDFSIGN_BUILD_TESTS=ON -DPDFSIGN_BUILD_BENCH=ON \
      -DPDFSIGN_TESTDATA_DIR="$testdata"
cmake --build build/release -j "$jobs"
ctest --test-dir build/release --output-on-failure -j "$jobs"

step "unit tests under valgrind memcheck"
# Each test program of the release build as a whole, its fixtures made by
# the run above.  Peer tools that the tests start are not traced.
memcheck() {
  local program=$1 log
  log=$(mktemp)
  if valgrind --error-exitcode=99 --leak-check=full --show-leak-kinds=definite,indirect,possible \
       --errors-for-leak-kinds=definite,indirect,possible --suppressions=tests/valgrind.supp -q \
       "$program" >"$log" 2>&1; then
    echo "memcheck clean: ${program##*/}"
    rm -f "$log"
  else
    echo "memcheck FAILED: $program" >&2
    cat "$log" >&2
    rm -f "$log"
    return 1
  fi
}
export -f memcheck
find build/release/tests -maxdepth 1 -type f -executable \( -name 'test_*' -o -name c_consumer \) -print0 |
  xargs -0 -n 1 -P "$jobs" bash -c 'memcheck "$0"'

step "constant-time check of the private-key operations (memcheck, key marked undefined)"
# The RSA tests mark the key's secret numbers undefined for memcheck
# (VALGRIND_MAKE_MEM_UNDEFINED) before signing; a branch or a memory address
# that depends on them is an error here, on the portable and mulx/adcx/adox
# kernels (valgrind does not run AVX-512: the IFMA kernel is not traced).
# The ECDSA test does the same with the private scalar and the nonce on
# P-256 and P-384.
valgrind --error-exitcode=99 -q build/release/tests/test_rsa --gtest_filter='*ConstantTimeUnderMemcheck*'
valgrind --error-exitcode=99 -q build/release/tests/test_ec --gtest_filter='*ConstantTimeUnderMemcheck*'

step "sanitizer build and tests"
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDFSIGN_SANITIZE=ON \
      -DPDFSIGN_BUILD_BENCH=OFF -DPDFSIGN_TESTDATA_DIR="$testdata"
cmake --build build/sanitize -j "$jobs"
ctest --test-dir build/sanitize --output-on-failure -j "$jobs"

step "concurrent calls under ThreadSanitizer"
# The library and the one test program that calls it from many threads.
# Address randomisation is off for the run: on kernels with more random
# bits, the sanitizer's fixed memory layout would not fit otherwise.
cmake -S . -B build/tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPDFSIGN_SANITIZE_THREAD=ON \
      -DPDFSIGN_BUILD_BENCH=OFF -DPDFSIGN_TESTDATA_DIR="$testdata"
cmake --build build/tsan -j "$jobs" --target test_threads
TSAN_OPTIONS="halt_on_error=1 exitcode=66" setarch "$(uname -m)" -R build/tsan/tests/test_threads

step "fuzz smoke"
bash scripts/fuzz.sh 30

step "done"
echo "all tests passed"
