#!/usr/bin/env bash
# Codestream layout benchmark (a benchmark, not a test): how fast a viewer
# reads what the codec layer writes. For each image size it encodes the
# same synthetic pixels three ways and times, with GDAL's reader, the reads
# a viewer makes:
#   ours     the codec layer's Write (build/bin/codec_bench)
#   before   the layout written before the viewer layout (1024-pixel tiles,
#            the driver's 3 levels, LRCP, one layer, no TLM/PLT), through
#            gdal_translate with the options the codec layer used then
#   gdal     gdal_translate -of JP2OpenJPEG with its defaults at the same ratio
# Reads: a 1 % and a 5 % overview (gdal_translate -outsize) and a 512 x 512
# window in the middle at full resolution (-srcwin), runs alternating over
# the three files, medians printed. Also encode wall time and peak memory,
# output bytes and PSNR against the source.
#
#   bench/layout_bench.sh                        # 6000 x 6000 and 24000 x 12000 (~15 minutes)
#   bench/layout_bench.sh --sizes "6000x6000"    # one size
#   bench/layout_bench.sh --runs 7 --ratio 20
#   BEFORE_BENCH=/path/to/old/codec_bench bench/layout_bench.sh
#                       # times the old writer's encode too (a codec_bench built before the change)
#   bench/layout_bench.sh --keep DIR             # keeps the files as DIR/<size>-<layout>.jp2,
#                       # for more reads with bench/read_times.py or a look with bench/jp2_markers.py
set -euo pipefail
cd "$(dirname "$0")/.."

SIZES="6000x6000 24000x12000"
RUNS=5
RATIO=10
KEEP=
while [[ $# -gt 0 ]]; do
  case "$1" in
    --sizes) SIZES="$2"; shift ;;
    --runs) RUNS="$2"; shift ;;
    --ratio) RATIO="$2"; shift ;;
    --keep) KEEP="$2"; shift ;;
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

WORK=$(mktemp -d "${TMPDIR:-/tmp}/layout-bench-XXXXXX")
trap 'rm -rf "$WORK"' EXIT

QUALITY=$(awk -v r="$RATIO" 'BEGIN { printf "%.6f", 100 / r }')
BEFORE_OPTS=(-co CODEC=JP2 -co QUALITY="$QUALITY" -co BLOCKXSIZE=1024 -co BLOCKYSIZE=1024)
GDAL_OPTS=(-co QUALITY="$QUALITY")

seconds() {  # wall seconds of a command, its output discarded
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { printf "%.3f", b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) }'; }
read_overview() { gdal_translate -q -outsize "$2%" "$2%" -of GTiff "$1" "$WORK/read.tif"; }
# Wall seconds, CPU seconds and peak MB of an encode, into ENC_*[$1].
encode() {
  local name=$1 wall user sys kb
  shift
  read -r wall user sys kb < <(/usr/bin/time -f '%e %U %S %M' "$@" 2>&1 >/dev/null | tail -1)
  ENC_S[$name]=$wall
  ENC_CPU[$name]=$(awk -v u="$user" -v s="$sys" 'BEGIN { printf "%.2f", u + s }')
  ENC_MB[$name]=$(awk -v k="$kb" 'BEGIN { printf "%.0f", k / 1024 }')
}
read_window() { gdal_translate -q -srcwin "$2" "$3" 512 512 -of GTiff "$1" "$WORK/read.tif"; }

printf 'Codestream layout: reads through GDAL %s, ratio %s:1, %s runs each (medians), %s cores\n' \
  "$(gdal-config --version 2>/dev/null || gdalinfo --version | cut -d' ' -f2 | tr -d ,)" "$RATIO" "$RUNS" "$(nproc)"
for SIZE in $SIZES; do
  W=${SIZE%x*}
  H=${SIZE#*x}
  "$BENCH" raw "$WORK/src.raw" "$W" "$H"
  declare -A ENC_S ENC_CPU ENC_MB
  encode ours "$BENCH" write "$WORK/ours.jp2" "$W" "$H" "$RATIO"
  if [[ -n "${BEFORE_BENCH:-}" ]]; then
    encode old "$BEFORE_BENCH" write "$WORK/old.jp2" "$W" "$H" "$RATIO"
    rm -f "$WORK/old.jp2"
  fi
  encode before gdal_translate -q -of JP2OpenJPEG "${BEFORE_OPTS[@]}" "$WORK/src.raw" "$WORK/before.jp2"
  encode gdal gdal_translate -q -of JP2OpenJPEG "${GDAL_OPTS[@]}" "$WORK/src.raw" "$WORK/gdal.jp2"

  X=$(( W / 2 - 256 )); Y=$(( H / 2 - 256 ))
  declare -A T
  # Each run starts with another file: the first read of a round was seen
  # to be the slowest, whichever file it was.
  LAYOUTS=(ours before gdal)
  for ((r = 0; r < RUNS; ++r)); do
    for ((i = 0; i < 3; ++i)); do
      f=${LAYOUTS[$(( (r + i) % 3 ))]}
      T[$f-1]+="$(seconds read_overview "$WORK/$f.jp2" 1) "
      T[$f-5]+="$(seconds read_overview "$WORK/$f.jp2" 5) "
      T[$f-w]+="$(seconds read_window "$WORK/$f.jp2" "$X" "$Y") "
    done
  done

  printf '\n%s x %s (%s MB raw)\n' "$W" "$H" "$(awk -v w="$W" -v h="$H" 'BEGIN { printf "%.0f", w * h * 3 / 1e6 }')"
  printf '%-8s | %8s %8s %8s | %9s %8s %8s | %11s %8s\n' layout "1% s" "5% s" "window s" "encode s" "cpu s" \
    "peak MB" bytes "PSNR dB"
  for f in ours before gdal; do
    printf '%-8s | %8s %8s %8s | %9s %8s %8s | %11s %8s\n' "$f" \
      "$(tr ' ' '\n' <<<"${T[$f-1]}" | grep . | median)" "$(tr ' ' '\n' <<<"${T[$f-5]}" | grep . | median)" \
      "$(tr ' ' '\n' <<<"${T[$f-w]}" | grep . | median)" "${ENC_S[$f]}" "${ENC_CPU[$f]}" "${ENC_MB[$f]}" \
      "$(stat -c %s "$WORK/$f.jp2")" "$("$BENCH" psnr "$WORK/$f.jp2" "$WORK/src.raw")"
  done
  if [[ -n "${BEFORE_BENCH:-}" ]]; then
    printf '%-8s | %8s %8s %8s | %9s %8s %8s |   (the old codec layer Write, encode only)\n' old - - - \
      "${ENC_S[old]}" "${ENC_CPU[old]}" "${ENC_MB[old]}"
  fi
  unset T ENC_S ENC_CPU ENC_MB
  if [[ -n "$KEEP" ]]; then
    mkdir -p "$KEEP"
    for f in ours before gdal; do mv "$WORK/$f.jp2" "$KEEP/$SIZE-$f.jp2"; done
  fi
  rm -f "$WORK"/*.jp2 "$WORK"/src.*
done
