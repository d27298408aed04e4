#!/usr/bin/env bash
# Runs every benchmark in its quick mode (bench/*/run --quick: small sizes, one
# round), so that a benchmark that stops working fails the test command. No goal
# is checked: each run must end with status 0 and print its figures, every one
# with a number. Status 77 is a benchmark that cannot run on this machine (one
# that needs root, run by another user): it is reported as skipped.
#
#   bash scripts/bench-quick.sh [NAME...]     (default: every bench/*/run)
#
# All of them share one Release build in build-bench-quick/ (or $BENCH_BUILD_DIR),
# made once here, so that no benchmark builds the tree again.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export BENCH_BUILD_DIR=${BENCH_BUILD_DIR:-$root/build-bench-quick}
export BENCH_QUICK=1

launcher=()
command -v ccache >/dev/null &&
  launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache -DCMAKE_C_COMPILER_LAUNCHER=ccache)
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { cmake -S "$root" -B "$BENCH_BUILD_DIR" -DCMAKE_BUILD_TYPE=Release -DKS_BUILD_TESTS=OFF \
  "${launcher[@]}" && cmake --build "$BENCH_BUILD_DIR" -j"$(nproc)"; } >"$log" 2>&1; then
  cat "$log" >&2
  echo "bench-quick: the Release build failed" >&2
  exit 1
fi

names=("$@")
if [[ ${#names[@]} -eq 0 ]]; then
  for run in "$root"/bench/*/run; do names+=("$(basename "$(dirname "$run")")"); done
fi
failed=()
for name in "${names[@]}"; do
  start=$EPOCHREALTIME
  status=0
  bash "$root/bench/$name/run" --quick >"$log" 2>"$log.err" || status=$?
  seconds=$(awk -v a="$start" -v b="$EPOCHREALTIME" 'BEGIN { printf "%.0f", b - a }')
  figures=$(grep -c '^figure ' "$log" || true)
  bad=$(grep '^figure ' "$log" | awk '$3 !~ /^-?[0-9]+(\.[0-9]+)?$/' || true)
  if [[ $status -eq 77 ]]; then
    # The benchmark cannot run here (it needs root, say) and said so.
    echo "bench-quick: $name skipped: $(tail -n 1 "$log.err")"
  elif [[ $status -ne 0 || $figures -eq 0 || -n $bad ]]; then
    echo "bench-quick: $name FAILED (status $status, $figures figures, ${seconds} s)"
    [[ -n $bad ]] && echo "figures without a number:" && echo "$bad"
    tail -n 30 "$log.err"
    failed+=("$name")
  else
    echo "bench-quick: $name ok ($figures figures, ${seconds} s)"
  fi
  rm -f "$log.err"
done
if [[ ${#failed[@]} -gt 0 ]]; then
  echo "bench-quick: failed: ${failed[*]}"
  exit 1
fi
