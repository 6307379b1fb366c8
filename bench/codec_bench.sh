#!/usr/bin/env bash
# Codec layer write benchmark (a benchmark, not a test): writes a synthetic
# RGB image through CNCSFile::Write and, on the same pixels with the same
# ratio and tiling, runs GDAL's own translator; prints time, throughput and
# peak memory of both, for images of growing height.
#
#   bench/codec_bench.sh              # 6000 wide, 3000 / 6000 / 12000 rows (about a minute)
#   bench/codec_bench.sh --large      # 6000 wide, 6000 to 48000 rows (several minutes, ~1 GB of scratch)
#   bench/codec_bench.sh --width W --heights "H1 H2 ..." --ratio N
#   bench/codec_bench.sh --gdal-cache MB   # cap the translator's block cache (GDAL_CACHEMAX)
#
# The translator's peak follows its block cache, which by default may grow to
# 5% of the machine's memory as the image grows; --gdal-cache compares with
# a translator held to a given cache.
#
# Targets: the codec layer's time within 1.1x of the translator's, its peak
# memory no higher, and flat as the image grows taller.
set -euo pipefail
cd "$(dirname "$0")/.."

WIDTH=6000
HEIGHTS="3000 6000 12000"
RATIO=10
GDAL_CACHE=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --large) HEIGHTS="6000 12000 24000 48000" ;;
    --width) WIDTH="$2"; shift ;;
    --heights) HEIGHTS="$2"; shift ;;
    --ratio) RATIO="$2"; shift ;;
    --gdal-cache) GDAL_CACHE="$2"; shift ;;
    *) echo "unknown option: $1" >&2; exit 2 ;;
  esac
  shift
done

BUILD_DIR=${BUILD_DIR:-build}
BENCH="$BUILD_DIR/bin/codec_bench"
if [[ ! -x "$BENCH" ]]; then
  cmake -S . -B "$BUILD_DIR" >/dev/null
  cmake --build "$BUILD_DIR" -j2 --target codec_bench >/dev/null
fi
command -v gdal_translate >/dev/null || { echo "gdal_translate is missing (gdal-bin)" >&2; exit 1; }
[[ -x /usr/bin/time ]] || { echo "/usr/bin/time is missing (package time)" >&2; exit 1; }

WORK=$(mktemp -d "${TMPDIR:-/tmp}/codec-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

# The same encoder settings the codec layer uses.
QUALITY=$(awk -v r="$RATIO" 'BEGIN { printf "%.6f", (r == 1 ? 100 : 100 / r) }')
GDAL_OPTS=(-q -of JP2OpenJPEG -co CODEC=JP2 -co QUALITY="$QUALITY" -co BLOCKXSIZE=1024 -co BLOCKYSIZE=1024)
[[ "$RATIO" == 1 ]] && GDAL_OPTS+=(-co REVERSIBLE=YES)
[[ -n "$GDAL_CACHE" ]] && GDAL_OPTS+=(--config GDAL_CACHEMAX "$GDAL_CACHE")

printf 'Codec layer Write vs gdal_translate, %s columns, 3 bands, ratio %s:1, 1024 x 1024 encoder tiles, %s cores%s\n' \
  "$WIDTH" "$RATIO" "$(nproc)" "${GDAL_CACHE:+, translator cache $GDAL_CACHE MB}"
# Wall time is what the targets are about; CPU time (user + system) shows
# whether a difference is the codec's or other load on the machine.
printf '%8s | %7s %7s %6s %8s | %7s %7s %6s %8s | %6s %6s %6s\n' rows "ours s" "cpu s" "MB/s" "peak MB" \
  "gdal s" "cpu s" "MB/s" "peak MB" "time" "cpu" "size"
printf '%8s | %31s | %31s | %20s\n' "" "codec layer Write" "gdal_translate" "ours / gdal"

first_peak=""
for H in $HEIGHTS; do
  raw_mb=$(awk -v w="$WIDTH" -v h="$H" 'BEGIN { printf "%.1f", w * h * 3 / 1e6 }')
  "$BENCH" raw "$WORK/src.raw" "$WIDTH" "$H"
  # Each encoder runs in its own process, so its peak is its own.
  read -r ours_s ours_u ours_y ours_kb < <(/usr/bin/time -f '%e %U %S %M' "$BENCH" write "$WORK/ours.jp2" "$WIDTH" "$H" "$RATIO" 2>&1 >/dev/null | tail -1)
  read -r gdal_s gdal_u gdal_y gdal_kb < <(/usr/bin/time -f '%e %U %S %M' gdal_translate "${GDAL_OPTS[@]}" "$WORK/src.raw" "$WORK/gdal.jp2" 2>&1 | tail -1)
  ours_size=$(stat -c %s "$WORK/ours.jp2")
  gdal_size=$(stat -c %s "$WORK/gdal.jp2")
  awk -v h="$H" -v mb="$raw_mb" -v os="$ours_s" -v oc="$(awk -v a="$ours_u" -v b="$ours_y" 'BEGIN{print a+b}')" \
      -v ok="$ours_kb" -v gs="$gdal_s" -v gc="$(awk -v a="$gdal_u" -v b="$gdal_y" 'BEGIN{print a+b}')" \
      -v gk="$gdal_kb" -v oz="$ours_size" -v gz="$gdal_size" 'BEGIN {
    printf "%8d | %7.2f %7.2f %6.1f %8.1f | %7.2f %7.2f %6.1f %8.1f | %6.2f %6.2f %6.3f\n",
      h, os, oc, mb / os, ok / 1024, gs, gc, mb / gs, gk / 1024, os / gs, oc / gc, oz / gz }'
  [[ -z "$first_peak" ]] && first_peak=$ours_kb
  last_peak=$ours_kb
  rm -f "$WORK"/*.jp2 "$WORK/src.raw"
done
awk -v a="$first_peak" -v b="$last_peak" 'BEGIN {
  printf "peak memory of the codec layer, tallest vs shortest image: %.2fx\n", b / a }'
