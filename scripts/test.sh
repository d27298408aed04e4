#!/usr/bin/env bash
# Installs what is missing, builds everything with AddressSanitizer and
# UndefinedBehaviorSanitizer, runs every test, then every benchmark in its
# quick mode and the fuzzers for a few seconds each. Exits non-zero when a
# build step, a test or a benchmark fails. The tests build into build-tests/,
# so that build/ stays the Release build the README installs from.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/deps.sh test
bash scripts/check-layers.sh
build=build-tests
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Debug -DKS_SANITIZE=ON -DKS_BUILD_TESTS=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export LSAN_OPTIONS=suppressions=$PWD/tests/lsan.supp
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
ctest_log=$(mktemp)
trap 'rm -f "$ctest_log"' EXIT
ctest --test-dir "$build" --output-on-failure -j"$(nproc)" --timeout 300 2>&1 | tee "$ctest_log"
# Every benchmark's quick mode: one that stops working fails the run.
bash scripts/bench-quick.sh
bash scripts/fuzz.sh 5
# The tests' summary once more, where a reader of the whole output finds it.
grep -E '^[0-9]+% tests passed' "$ctest_log"
