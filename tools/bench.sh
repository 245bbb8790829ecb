#!/usr/bin/env bash
# Runs every benchmark program of the build and prints one table of the
# product's figures beside their peers (bench/figures.tsv says which).
#   tools/bench.sh BUILD [BENCHMARK OPTIONS...]
# The reports stay in BUILD/bench/: PROGRAM.json, PROGRAM.log and the table
# as figures.txt and figures.md.
set -uo pipefail
BUILD=${1:?build folder}
shift
HERE=$(cd "$(dirname "$0")" && pwd)
FIGURES=${TINTORA_BENCH_FIGURES:-$HERE/../bench/figures.tsv}
TABLE=$BUILD/bin/tintora-benchtable
OUT=$BUILD/bench
mkdir -p "$OUT"
rm -f "$OUT"/*.json

reports=()
for b in "$BUILD"/bin/bench_*; do
  [ -x "$b" ] || continue
  name=$(basename "$b")
  echo "bench: $name" >&2
  if "$b" --benchmark_out="$OUT/$name.json" --benchmark_out_format=json "$@" >"$OUT/$name.log" 2>&1; then
    reports+=("$OUT/$name.json")
  else
    echo "bench: $name failed (see $OUT/$name.log)" >&2
    # What it measured before failing still counts.
    [ -s "$OUT/$name.json" ] && reports+=("$OUT/$name.json")
  fi
done
[ ${#reports[@]} -gt 0 ] || echo "bench: no benchmarks built yet" >&2

if [ ! -x "$TABLE" ]; then
  echo "bench: $TABLE is missing; build it first" >&2
  exit 1
fi
"$TABLE" "$FIGURES" "${reports[@]}" | tee "$OUT/figures.txt"
"$TABLE" --markdown "$FIGURES" "${reports[@]}" >"$OUT/figures.md" 2>/dev/null
echo "bench: reports in $OUT (figures.md for the README)" >&2
