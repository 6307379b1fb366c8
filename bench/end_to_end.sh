#!/usr/bin/env bash
# End-to-end comparison on one generated mosaic: compressor-cli against
# GDAL's own pipeline (a virtual mosaic translated to JPEG 2000 at the same
# ratio) and against libvips joining the same tiles into JPEG 2000.
# Prints wall time, CPU time, peak memory, output size and PSNR of each.
#
#   bench/end_to_end.sh            environment: ACROSS (4), DOWN (4),
#                                  TILE (1024), RATIO (10), WORK (a temp folder)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
ACROSS=${ACROSS:-4} DOWN=${DOWN:-4} TILE=${TILE:-1024} RATIO=${RATIO:-10}
WORK=${WORK:-$(mktemp -d -t compressor-e2e.XXXXXX)}
mkdir -p "$WORK"
CLI=$BUILD_DIR/bin/compressor-cli
[[ -x $CLI ]] || BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build" --target compressor-cli >/dev/null
for tool in gdal_translate gdalbuildvrt vips compare /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "end_to_end: $tool is missing (run scripts/bootstrap)" >&2; exit 1; }
done

W=$((ACROSS * TILE)) H=$((DOWN * TILE))
echo "Mosaic: $ACROSS x $DOWN tiles of $TILE x $TILE = $W x $H RGB, target ratio $RATIO:1, in $WORK"

# One picture, cut into georeferenced GeoTIFF tiles; the picture is the reference.
convert -seed 7 -size ${W}x${H} plasma:fractal -blur 0x1 -depth 8 -type TrueColor "$WORK/source.tif"
tiles=()
for ((r = 0; r < DOWN; r++)); do
  for ((c = 0; c < ACROSS; c++)); do
    t=$WORK/tile_${r}_${c}.tif
    gdal_translate -q -srcwin $((c * TILE)) $((r * TILE)) $TILE $TILE -a_srs EPSG:32632 \
      -a_ullr $((500000 + c * TILE)) $((5600000 - r * TILE)) $((500000 + (c + 1) * TILE)) $((5600000 - (r + 1) * TILE)) \
      "$WORK/source.tif" "$t"
    tiles+=("$t")
  done
done

# measure NAME OUTPUT COMMAND...: runs once under /usr/bin/time -v.
declare -A WALL CPU RSS
measure() {
  local name=$1 out=$2
  shift 2
  rm -f "$out"
  /usr/bin/time -v -o "$WORK/$name.time" "$@" >"$WORK/$name.log" 2>&1 || {
    echo "end_to_end: $name failed:" >&2
    tail -5 "$WORK/$name.log" >&2
    return 1
  }
  WALL[$name]=$(awk -F': ' '/Elapsed \(wall clock\)/ {print $2}' "$WORK/$name.time")
  CPU[$name]=$(awk -F': ' '/User time/ {u=$2} /System time/ {s=$2} END {printf "%.2f", u + s}' "$WORK/$name.time")
  RSS[$name]=$(awk -F': ' '/Maximum resident set size/ {printf "%.0f", $2 / 1024}' "$WORK/$name.time")
}

# PSNR of a JPEG 2000 file against the source pixels, decoded through GDAL.
psnr() {
  gdal_translate -q -of PNM "$1" "$WORK/decoded.ppm"
  # compare prints the metric on stderr and exits 1 when the images differ.
  compare -quiet -metric PSNR "$WORK/source.tif" "$WORK/decoded.ppm" null: 2>&1 || true
  rm -f "$WORK/decoded.ppm" "$WORK/decoded.ppm.aux.xml"
}

measure compressor-cli "$WORK/cli.jp2" "$CLI" --progress none --ratio "$RATIO" --columns "$ACROSS" \
  -o "$WORK/cli.jp2" "${tiles[@]}"

# GDAL's QUALITY is the output size in percent of the raw size.
QUALITY=$(awk -v r="$RATIO" 'BEGIN {printf "%g", 100 / r}')
measure gdal "$WORK/gdal.jp2" bash -c 'gdalbuildvrt -q "$1/mosaic.vrt" "${@:3}" &&
  gdal_translate -q -of JP2OpenJPEG -co QUALITY="$2" -co REVERSIBLE=NO "$1/mosaic.vrt" "$1/gdal.jp2"' \
  bash "$WORK" "$QUALITY" "${tiles[@]}"

VIPS_NOTE=""
# (grep -q would close the pipe early and fail the pipeline under pipefail.)
if vips -l 2>/dev/null | grep jp2ksave >/dev/null; then
  # jp2ksave has no ratio setting, only a quality factor Q: find the Q whose
  # file comes closest to compressor-cli's size (untimed), then time that run.
  target=$(stat -c %s "$WORK/cli.jp2")
  lo=1 hi=100 best=48 bestdiff=-1
  for _ in 1 2 3 4 5 6; do
    q=$(((lo + hi) / 2))
    vips arrayjoin "${tiles[*]}" "$WORK/probe.jp2[Q=$q]" --across "$ACROSS" 2>/dev/null
    size=$(stat -c %s "$WORK/probe.jp2")
    diff=$((size > target ? size - target : target - size))
    if ((bestdiff < 0 || diff < bestdiff)); then best=$q bestdiff=$diff; fi
    if ((size > target)); then hi=$q; else lo=$q; fi
  done
  rm -f "$WORK/probe.jp2"
  VIPS_NOTE=" (Q=$best, the quality closest to compressor-cli's size)"
  measure vips "$WORK/vips.jp2" vips arrayjoin "${tiles[*]}" "$WORK/vips.jp2[Q=$best]" --across "$ACROSS"
else
  VIPS_NOTE=" not run: this vips has no JPEG 2000 writer (jp2ksave)"
fi

RAW=$((W * H * 3))
printf '\n%-16s %10s %9s %10s %12s %8s %10s\n' tool wall cpu_s peak_MiB bytes ratio PSNR_dB
for name in compressor-cli gdal vips; do
  out=$WORK/${name/compressor-/}.jp2
  [[ -f $out ]] || continue
  bytes=$(stat -c %s "$out")
  printf '%-16s %10s %9s %10s %12s %8s %10s\n' "$name" "${WALL[$name]}" "${CPU[$name]}" "${RSS[$name]}" "$bytes" \
    "$(awk -v a=$RAW -v b=$bytes 'BEGIN {printf "%.1f", a / b}')" "$(psnr "$out")"
done
echo
echo "gdal: gdalbuildvrt + gdal_translate -of JP2OpenJPEG -co QUALITY=$QUALITY"
echo "vips: vips arrayjoin + jp2ksave$VIPS_NOTE"
echo "Files kept in $WORK"
