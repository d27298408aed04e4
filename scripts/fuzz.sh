#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each on its seed corpus.
#
#   bash scripts/fuzz.sh            quick: a few seconds per harness (the test run's mode)
#   bash scripts/fuzz.sh 600        every harness for 600 seconds
#   bash scripts/fuzz.sh 600 GZip   only the harnesses whose name holds "GZip"
#
# New inputs found go to build-fuzz/corpus/<harness>/ (not to the seed corpus);
# a crash leaves its input in build-fuzz/ and fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-5}
only=${2:-}
build=build-fuzz

CC=clang CXX=clang++ cmake -S fuzz -B "$build" -DCMAKE_BUILD_TYPE=Debug >/dev/null
cmake --build "$build" -j"$(nproc)" --target fuzzers

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
for harness in "$build"/*Fuzzer; do
  name=$(basename "$harness")
  [[ -z "$only" || "$name" == *"$only"* ]] || continue
  seeds="fuzz/corpus/${name%Fuzzer}"
  found="$build/corpus/$name"
  mkdir -p "$found"
  echo "fuzz $name: ${seconds}s"
  if ! "$harness" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=65536 \
      -artifact_prefix="$build/$name-" -print_final_stats=0 "$found" "$seeds" \
      >"$build/$name.log" 2>&1; then
    echo "fuzz $name FAILED: see $build/$name.log"
    tail -n 40 "$build/$name.log"
    status=1
  fi
done
exit $status
