#!/usr/bin/env bash
# The product at work, on loopback only. Shows what exists so far.
set -euo pipefail
BUILD=${1:?build folder}
BIN=$BUILD/bin
OUT=$(cd "$(dirname "$0")/.." && pwd)/demo-output
mkdir -p "$OUT"
export TINTORA_COMMON_DOCUMENTS=$OUT/Documents

step() { printf '\n== %s\n' "$*"; }

step "tintora help"
"$BIN/tintora" help

echo
echo "demo: files are in $OUT"
