#!/usr/bin/env bash
# The fast mode against the Part-1 mode and GDAL's own encoder, on mosaics of
# 2048-pixel GeoTIFF tiles: a 4 x 4 grid (8192 x 8192) and a tall 2 x 12 grid
# (4096 x 24576). For each: wall, CPU and peak memory of
# `compressor-cli --codec htj2k`, `--codec jpeg2000` and `gdal_translate`
# (alternating runs, medians), size and PSNR of each output, the PSNR of
# HTJ2K at the Part-1 file's size (interpolated from runs at neighbouring
# ratios), and GDAL's decode time of both files, whole and as a 1 % overview.
#
#   bench/htj2k_bench.sh     environment: RATIO (10), RUNS (3), GRIDS
#                            ("4x4 2x12"), TILE (2048), WORK (a temp folder),
#                            DECODE (1; 0 skips the GDAL decode times)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
RATIO=${RATIO:-10} RUNS=${RUNS:-3} GRIDS=${GRIDS:-"4x4 2x12"} TILE=${TILE:-2048} DECODE=${DECODE:-1}
WORK=${WORK:-$(mktemp -d -t compressor-htj2k.XXXXXX)}
mkdir -p "$WORK"
BIN_DIR=${BIN_DIR:-$BUILD_DIR/bin}
CLI=$BIN_DIR/compressor-cli PSNR=$BIN_DIR/htj2k_psnr
[[ -x $CLI && -x $PSNR ]] || BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build" --target compressor-cli htj2k_psnr >/dev/null
BENCH=htj2k_bench
. "$ROOT/bench/grid_bench_common.sh"
need_tools gdal_translate gdalbuildvrt convert /usr/bin/time
QUALITY=$(awk -v r="$RATIO" 'BEGIN {printf "%g", 100 / r}')

make_plasma_tiles

for grid in $GRIDS; do
  make_grid "$grid"
  RAW=$((W * H * 3))
  echo
  echo "== $grid grid of $TILE-pixel tiles: $W x $H RGB, ratio $RATIO:1, $RUNS alternating runs, medians =="
  WALLS=() CPUS=() RSSES=()
  for ((run = 0; run < RUNS; run++)); do
    timed htj2k "$CLI" --progress none --ratio "$RATIO" --codec htj2k --columns "$ACROSS" -o "$dir/htj2k.jph" "${tiles[@]}"
    timed jpeg2000 "$CLI" --progress none --ratio "$RATIO" --codec jpeg2000 --columns "$ACROSS" -o "$dir/jpeg2000.jp2" \
      "${tiles[@]}"
    timed gdal_translate gdal_translate -q -of JP2OpenJPEG -co QUALITY="$QUALITY" -co REVERSIBLE=NO \
      "$dir/mosaic.vrt" "$dir/gdal.jp2"
  done
  printf '%-16s %8s %8s %9s %12s %7s %7s\n' "" wall_s cpu_s peak_MiB bytes ratio psnr_dB
  declare -A SIZE
  for name in htj2k jpeg2000 gdal_translate; do
    file=$dir/$([[ $name == htj2k ]] && echo htj2k.jph || ([[ $name == jpeg2000 ]] && echo jpeg2000.jp2 || echo gdal.jp2))
    SIZE[$name]=$(stat -c %s "$file")
    # shellcheck disable=SC2086
    printf '%-16s %8s %8s %9s %12s %7.2f %7s\n' "$name" "$(median ${WALLS[$name]})" "$(median ${CPUS[$name]})" \
      "$(median ${RSSES[$name]})" "${SIZE[$name]}" "$(awk -v r=$RAW -v s="${SIZE[$name]}" 'BEGIN {print r / s}')" \
      "$("$PSNR" "$dir/mosaic.vrt" "$file")"
  done
  # shellcheck disable=SC2086
  awk -v h="$(median ${WALLS[htj2k]})" -v g="$(median ${WALLS[gdal_translate]})" -v j="$(median ${WALLS[jpeg2000]})" \
    'BEGIN {printf "htj2k wall / gdal_translate wall: %.2f   htj2k wall / jpeg2000 wall: %.2f\n", h / g, h / j}'
  # shellcheck disable=SC2086
  awk -v h="$(median ${CPUS[htj2k]})" -v g="$(median ${CPUS[gdal_translate]})" \
    'BEGIN {printf "htj2k CPU / gdal_translate CPU: %.2f\n", h / g}'

  # HTJ2K at the Part-1 file's size: PSNR against log(size) through the two
  # runs at whole ratios around the Part-1 file's ratio.
  target=${SIZE[jpeg2000]}
  part1_ratio=$(awk -v r=$RAW -v s="$target" 'BEGIN {print r / s}')
  lo=$(awk -v x="$part1_ratio" 'BEGIN {n = int(x); print (n < 1) ? 1 : n}')
  points=()
  for n in $((lo > 1 ? lo - 1 : 1)) "$lo" $((lo + 1)) $((lo + 2)); do
    "$CLI" --progress none -q --ratio "$n" --codec htj2k --columns "$ACROSS" -o "$dir/at.jph" "${tiles[@]}"
    points+=("$(stat -c %s "$dir/at.jph") $("$PSNR" "$dir/mosaic.vrt" "$dir/at.jph")")
  done
  printf '%s\n' "${points[@]}" | awk -v t="$target" -v p1="$("$PSNR" "$dir/mosaic.vrt" "$dir/jpeg2000.jp2")" '
    {s[NR] = $1; q[NR] = $2}
    END {
      best = 0
      for (i = 1; i < NR; i++) {
        a = (s[i] > s[i + 1]) ? i + 1 : i; b = (a == i) ? i + 1 : i
        if (t >= s[a] && t <= s[b]) best = i
      }
      if (!best) { print "HTJ2K at the Part-1 size: outside the runs (" s[1] " .. " s[NR] " bytes)"; exit }
      i = best; f = (log(t) - log(s[i])) / (log(s[i + 1]) - log(s[i]))
      v = q[i] + f * (q[i + 1] - q[i])
      printf "HTJ2K at the Part-1 size (%d bytes): %.2f dB, Part-1 %.2f dB, difference %.2f dB\n", t, v, p1, v - p1
    }'

  # Decoding in GDAL, whole and as a 1 % overview, alternating, medians.
  [[ $DECODE == 0 ]] && { rm -f "$dir/at.jph"; continue; }
  declare -A DECODES
  DECODES=()
  for ((run = 0; run < RUNS; run++)); do
    for file in htj2k.jph jpeg2000.jp2; do
      for size in 100 1; do
        /usr/bin/time -f '%e' -o "$WORK/time" gdal_translate -q -of GTiff -outsize "$size%" "$size%" \
          "$dir/$file" /vsimem/decoded.tif >/dev/null 2>&1
        DECODES[$file-$size]+="$(cat "$WORK/time") "
      done
    done
  done
  # shellcheck disable=SC2086
  for file in htj2k.jph jpeg2000.jp2; do
    printf 'GDAL decode %-13s full %6s s   1%% overview %6s s\n' "$file" "$(median ${DECODES[$file-100]})" \
      "$(median ${DECODES[$file-1]})"
  done
  rm -f "$dir/at.jph"
done
