#!/usr/bin/env bash
# The product at work, on loopback only: a designer's account logs in to the
# local service emulator, libraries synchronise into ink books, one book is
# rendered as a swatch page, and inks are placed into a document as spot swatches.
set -euo pipefail
BUILD=${1:?build folder}
BIN=$BUILD/bin
OUT=$(cd "$(dirname "$0")/.." && pwd)/demo-output
rm -rf "$OUT"
mkdir -p "$OUT/libraries"
export TINTORA_COMMON_DOCUMENTS=$OUT/Documents
export TINTORA_PASSWORD=demo-secret
T() { "$BIN/tintora" "$@"; }
step() { printf '\n== %s\n' "$*"; }

EMU_PID=""
cleanup() { [ -n "$EMU_PID" ] && kill "$EMU_PID" 2>/dev/null && wait "$EMU_PID" 2>/dev/null; true; }
trap cleanup EXIT

step "tintora data-tree install  (the default color data tree into the documents folder)"
T data-tree install

step "Generating service libraries (tintora-libgen)"
"$BIN/tintora-libgen" --inks 24 --tints 11 --color-inks 6 --seed 1 --name "Demo Brand Colors" --out "$OUT/libraries/brand.cxf"
"$BIN/tintora-libgen" --inks 300 --tints 11 --color-inks 20 --seed 2 --name "Demo Packaging Inks" --out "$OUT/libraries/packaging.cxf"
"$BIN/tintora-libgen" --inks 12 --tints 6 --backgrounds white --seed 3 --name "Demo Pastels" --out "$OUT/libraries/pastels.cxf"
"$BIN/tintora-libgen" --inks 8 --seed 4 --name "Demo Retired Set" --out "$OUT/libraries/retired.cxf"
ls -l "$OUT/libraries"

BRAND=0b8a9c1e-0000-4000-8000-000000000001
PACK=0b8a9c1e-0000-4000-8000-000000000002
PASTEL=0b8a9c1e-0000-4000-8000-000000000003
RETIRED=0b8a9c1e-0000-4000-8000-000000000004
library() { # ID NAME REVISION FILE
  printf '[library %s]\nname=\t%s\nstatus=\t1\nrevision=\t%s\ncreated=\t2026-01-05\nmodified=\t2026-03-01\nfile=\t%s\n' "$@"
}
DIGEST=$(printf %s "$TINTORA_PASSWORD" | openssl md5 -binary | base64)
printf '[user designer]\ndigest=\t%s\nerror=\t0\n' "$DIGEST" > "$OUT/accounts.res"
{ library $BRAND "Demo Brand Colors" 1 brand.cxf
  library $PACK "Demo Packaging Inks" 1 packaging.cxf
  library $RETIRED "Demo Retired Set" 1 retired.cxf; } > "$OUT/libraries/libraries.res.tmp"
mv "$OUT/libraries/libraries.res.tmp" "$OUT/libraries/libraries.res"

step "Starting the service emulator on loopback"
"$BIN/tintora-emulator" --port 0 --bind 127.0.0.1 --accounts "$OUT/accounts.res" --libraries "$OUT/libraries" \
  > "$OUT/emulator.log" 2>&1 &
EMU_PID=$!
for _ in $(seq 100); do grep -q "^listening on" "$OUT/emulator.log" && break; sleep 0.1; done
ADDR=$(sed -n 's/^listening on //p' "$OUT/emulator.log" | head -1)
[ -n "$ADDR" ] || { cat "$OUT/emulator.log"; echo "demo: the emulator did not start" >&2; exit 1; }
echo "listening on $ADDR"
ACCOUNT=(--server "http://$ADDR" --user designer)
S() { local sub=$1; shift; T service "$sub" "${ACCOUNT[@]}" "$@"; }

step "An earlier session: the libraries as they were yesterday"
S sync > /dev/null
T book list

step "Today the service has a new revision of one library, a new library, and one no longer listed"
{ library $BRAND "Demo Brand Colors" 2 brand.cxf
  library $PACK "Demo Packaging Inks" 1 packaging.cxf
  library $PASTEL "Demo Pastels" 1 pastels.cxf; } > "$OUT/libraries/libraries.res.tmp"
mv "$OUT/libraries/libraries.res.tmp" "$OUT/libraries/libraries.res"
sleep 1.2

step "tintora service login"
S login
step "tintora service status  (code, level, short text, long text)"
S status
step "tintora service libraries  (state: 0 current, 1 outdated, 2 no longer available, 3 not local; name, id, revision)"
S libraries
step "tintora service sync"
S sync
step "tintora service libraries  (after the sync)"
S libraries

step "tintora book list  (name, GUI name, type, format, write-protected, inks)"
T book list
step "tintora book show $PASTEL  (first lines: page row column name type L a b R G B)"
T book show $PASTEL | head -8
step "tintora book render $BRAND --html"
T book render $BRAND --html "$OUT/brand-swatches.html"

step "tintora doc new / place / swatches / find  (the module loaded in the host emulator, logged in: the account's books)"
DOC=$OUT/artwork.tdoc
T doc new "$DOC"
mapfile -t INKS < <(T book show $BRAND | cut -f4 | head -3)
T doc place "$DOC" $BRAND "${INKS[@]}" "${ACCOUNT[@]}"
T doc swatches "$DOC"
T doc find "$DOC" "${INKS[0]}" "${ACCOUNT[@]}"

step "Stopping the service emulator"
cleanup
EMU_PID=""

echo
echo "demo: files are in $OUT"
echo "  documents folder (data tree, ink books, cache): $OUT/Documents"
echo "  swatch page: $OUT/brand-swatches.html"
echo "  document: $DOC"
