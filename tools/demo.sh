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

step "tintora data-tree install  (the default color data tree into the documents folder)"
"$BIN/tintora" data-tree install --force

step "tintora color illuminants  (name, correlated color temperature)"
"$BIN/tintora" color illuminants

step "tintora color lab  (an orange reflectance, D50 and D65/10 degree)"
ORANGE="0.05 0.05 0.05 0.05 0.05 0.05 0.05 0.06 0.06 0.07 0.09 0.12 0.17 0.25 0.35 0.47 0.58 0.68 0.74 0.78 0.80 0.82 0.83 0.84 0.84 0.84 0.85 0.85 0.85 0.85 0.85 0.85 0.85 0.85 0.85 0.85"
"$BIN/tintora" color lab $ORANGE
"$BIN/tintora" color lab --illuminant "CIE Illuminant D65" --observer "10 degree" $ORANGE

step "tintora color de --formula 2  (CIEDE2000, first pair of Sharma, Wu and Dalal: 2.0425)"
"$BIN/tintora" color de --formula 2 50 2.6772 -79.7751 50 0 -82.7485

step "tintora color density --set 0  (Status T densities and the dominant channel)"
"$BIN/tintora" color density --set 0 $ORANGE

echo
echo "demo: files are in $OUT"
