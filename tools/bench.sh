#!/usr/bin/env bash
# Runs every benchmark program of the build and prints its figures.
set -euo pipefail
BUILD=${1:?build folder}
found=0
for b in "$BUILD"/bin/bench_*; do
  [ -x "$b" ] || continue
  found=1
  echo "== $(basename "$b")"
  "$b" --benchmark_counters_tabular=true
done
[ "$found" = 1 ] || echo "bench: no benchmarks built yet"
