#!/usr/bin/env bash
# Makes the generated seeds of the fuzz targets (corpus/<target>/gen-*) from a
# build's programs and default data tree and from Debian's free color data
# (icc-profiles-free, liblcms2-utils). Seeds kept by hand, among them every
# input that once crashed, hung or ran out of memory, are left alone.
#   fuzz/make_seeds.sh [BUILD]     (default: build)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" && pwd)
bin=$build/bin
tree=$build/data/km_data_cms_pinetta_v010
corpus=$root/fuzz/corpus
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# seed TARGET NAME: standard input becomes corpus/TARGET/gen-NAME.
seed() { mkdir -p "$corpus/$1" && cat >"$corpus/$1/gen-$2"; }
# parts FILE...: the files as the parts of one input (see fuzz_support.h).
parts() {
  local first=1 f
  for f in "$@"; do
    [ $first = 1 ] || printf '\n%%%%%%%%\n'
    first=0
    cat "$f"
  done
}
# book FORMAT-OPTION...: a book "fuzz" of measured and color inks in a data
# tree of its own; prints the tree's writable folder.
book() {
  local docs=$work/docs$#
  "$bin/tintora" --documents "$docs" data-tree install >/dev/null 2>&1
  "$bin/tintora" --documents "$docs" cxf import "$work/small.cxf" --book fuzz --gui-name "Fuzz seeds" "$@" >/dev/null 2>&1
  "$bin/tintora" --documents "$docs" book add-ink fuzz "Plain blue" --process lab 40 10 -50 >/dev/null 2>&1
  echo "$docs/Tintora/km_data_cms_pinetta_v010/w"
}
"$bin/tintora-libgen" --inks 2 --tints 3 --color-inks 1 --out "$work/small.cxf" --name "Fuzz seeds"
"$bin/tintora-libgen" --inks 1 --tints 2 --backgrounds white --out "$work/white.cxf" --seed 7
json=$(book)
rdb=$(book --rdb)

# resource_file: the data tree's own resource files.
seed resource_file voved_proc.res <"$tree/r/cmn/voved_proc.res"
seed resource_file Classic.ctr <"$tree/r/coltrfrm/Classic.ctr"

# illuminant and spectrum: both file forms; a text and a packed spectrum.
for f in cie_d50 cie_f11 cie_a cie_d65; do seed illuminant "$f.ill" <"$root/data/tree/r/cmn/$f.ill"; done
{ printf '\0'; printf '5 400 450 500 600 700 0.1 0.25 0.5 0.8 0.95'; } | seed spectrum text
python3 - "$root/data/tree/r/cmn/cie_d65.ill" "$corpus/spectrum/gen-packed" <<'PY'
import sys
b = open(sys.argv[1], 'rb').read()
off = 9 + b[8]
off += off & 1
open(sys.argv[2], 'wb').write(b'\x01' + b[off:])
PY

# icc_profile: small free profiles, and tiny device links made by Little CMS.
for p in sRGB.icc Gray.icc Gray-CIE_L.icc compatibleWithAdobeRGB1998.icc CineLogCurve.icc LStar-RGB.icc; do
  seed icc_profile "$p" <"/usr/share/color/icc/$p"
done
cmyk=$tree/r/icc/ISOCoated_v2_eci.icc
linkicc -n 3 -o "$work/rgb2lab.icc" /usr/share/color/icc/sRGB.icc '*Lab' >/dev/null 2>&1
linkicc -n 3 -r 2.4 -8 -o "$work/rgb2lab-v2.icc" /usr/share/color/icc/sRGB.icc '*Lab' >/dev/null 2>&1
linkicc -n 3 -o "$work/cmyk2lab.icc" "$cmyk" '*Lab' >/dev/null 2>&1
linkicc -n 3 -r 2.4 -o "$work/lab2cmyk.icc" '*Lab' "$cmyk" >/dev/null 2>&1
for p in rgb2lab rgb2lab-v2 cmyk2lab lab2cmyk; do seed icc_profile "$p.icc" <"$work/$p.icc"; done

# measurement: the data tree's print process.
seed measurement cromalin.mea <"$tree/r/cmn/meas/cromalin.mea"

# ink_stream, ink_book_rdb, ink_book_json: the books made above.
seed ink_stream fuzz.ink <"$rdb/idb/cdb/fuzz.ink"
parts "$rdb/idb/cb_fuzz_pos.res" "$rdb/idb/cdb/fuzz.ink" | seed ink_book_rdb fuzz
parts "$json/idb/inkbooks.json" "$json/idb/inks/fuzz.json" "$json/idb/tintsandoverprints/fuzz.json" |
  seed ink_book_json fuzz

# color_strategy: the data tree's strategies.
for f in "$tree"/r/coltrfrm/*.ctr; do seed color_strategy "$(basename "$f")" <"$f"; done

# link_record: the links the target computes itself when no record matches.
: >"$work/empty"
TINTORA_FUZZ_SCRATCH=$work/links "$bin/fuzz_link_record" "$work/empty" >/dev/null 2>&1
parts "$work/links/w/cmn/voved_proc_link.res" "$work/links/w/cmn/proclink/link_00001.pl" \
  "$work/links/w/cmn/proclink/link_00002.pl" | seed link_record stored

# cxf_import: generated libraries and the third-party samples of the CxF tests.
seed cxf_import small.cxf <"$work/small.cxf"
seed cxf_import white.cxf <"$work/white.cxf"
for f in minimal_cxf custom_resources multiple_objects spectral_data_boundaries unicode_special_characters; do
  seed cxf_import "$f.cxf" <"$root/tests/CxF/data/cxf3-samples/$f.cxf"
done

# service_replies: the gzip body of a library.
gzip -9n <"$work/white.cxf" | seed service_replies library.cxf.gz
echo "seeds made in $corpus"
