#!/usr/bin/env bash
# Runs every fuzz target of a TINTORA_FUZZ build for SECONDS each, over its
# seeds (fuzz/corpus/<target>, never changed) and the inputs found so far
# (BUILD/fuzz-runs/<target>/corpus). Prints executions per target; exits 1
# when any target found a crash, a hang, a memory blow-up or a sanitizer
# report, whose input stays in BUILD/fuzz-runs/<target>/ (crash-*, timeout-*,
# oom-*, leak-*): add it to the target's seeds once fixed.
set -uo pipefail
build=$1
seconds=$2
root=$(cd "$(dirname "$0")/.." && pwd)
status=0
printf '%-16s %12s %10s  %s\n' target executions "exec/s" result
while read -r t timeout; do
  [ -n "$t" ] || continue
  work=$build/fuzz-runs/$t
  mkdir -p "$work/corpus" "$work/scratch"
  dict=()
  [ -f "$root/fuzz/dict/$t.dict" ] && dict=("-dict=$root/fuzz/dict/$t.dict")
  log=$work/fuzz.log
  # The scratch folder stays from run to run: link tables computed once are found again.
  if TINTORA_FUZZ_SCRATCH=$work/scratch "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout="${timeout:-60}" \
      -rss_limit_mb=2048 -print_final_stats=1 \
      -artifact_prefix="$work/" "${dict[@]}" "$work/corpus" "$root/fuzz/corpus/$t" >"$log" 2>&1; then
    result=ok
  else
    result="FAILED: see $log"
    status=1
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  printf '%-16s %12s %10s  %s\n' "$t" "${execs:--}" "${rate:--}" "$result"
done <"$build/fuzz/targets.txt"
exit $status
