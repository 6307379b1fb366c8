#!/usr/bin/env bash
# Tile-parallel JPEG 2000 coding against GDAL's own encoder, on mosaics of
# 2048-pixel GeoTIFF tiles: a 4 x 4 grid (8192 x 8192), a tall 2 x 12 grid
# (4096 x 24576) and a wide 24 x 1 row (49152 x 2048). For each: wall, CPU
# and peak memory of `compressor-cli --jobs 1` and `--jobs 2` and of
# `gdal_translate` from a VRT of the same tiles with its default threads
# (alternating runs, medians), size and PSNR of each output.
#
# Then the serial fraction, the share of one core's work that is not tile
# coding, from which Amdahl's law gives the speed-up on 16 and 64 cores:
# - ours: the tile coders' own CPU time (COMPRESSOR_TILE_TIMES=1 makes the
#   writer print it) against the whole run's CPU time, with --jobs 1;
# - the threaded encoder: from its speed-up on this machine's cores
#   (GDAL_NUM_THREADS=1 against its default), the Karp-Flatt metric
#   e = (1/S - 1/p) / (1 - 1/p); ours is given that way too.
#
#   bench/tilepar_bench.sh   environment: RATIO (10), RUNS (3), GRIDS
#                            ("4x4 2x12 24x1"), TILE (2048), WORK (a temp folder)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
RATIO=${RATIO:-10} RUNS=${RUNS:-3} GRIDS=${GRIDS:-"4x4 2x12 24x1"} TILE=${TILE:-2048}
WORK=${WORK:-$(mktemp -d -t compressor-tilepar.XXXXXX)}
mkdir -p "$WORK"
BIN_DIR=${BIN_DIR:-$BUILD_DIR/bin}
CLI=$BIN_DIR/compressor-cli PSNR=$BIN_DIR/htj2k_psnr
[[ -x $CLI && -x $PSNR ]] || BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build" --target compressor-cli htj2k_psnr >/dev/null
BENCH=tilepar_bench
. "$ROOT/bench/grid_bench_common.sh"
need_tools gdal_translate gdalbuildvrt convert /usr/bin/time nproc
QUALITY=$(awk -v r="$RATIO" 'BEGIN {printf "%g", 100 / r}')
CORES=$(nproc)

make_plasma_tiles

for grid in $GRIDS; do
  make_grid "$grid"
  RAW=$((W * H * 3))
  echo
  echo "== $grid grid of $TILE-pixel tiles: $W x $H RGB, ratio $RATIO:1, $RUNS alternating runs, medians, $CORES cores =="
  WALLS=() CPUS=() RSSES=() TILECPU=""
  for ((run = 0; run < RUNS; run++)); do
    COMPRESSOR_TILE_TIMES=1 timed jobs1 "$CLI" --progress none --ratio "$RATIO" --jobs 1 --columns "$ACROSS" \
      -o "$dir/jobs1.jp2" "${tiles[@]}"
    TILECPU+="$(awk '/^tile coding:/ {print $NF}' "$WORK/jobs1.log") "
    timed gdal_translate gdal_translate -q -of JP2OpenJPEG -co QUALITY="$QUALITY" -co REVERSIBLE=NO \
      "$dir/mosaic.vrt" "$dir/gdal.jp2"
    timed jobs2 "$CLI" --progress none --ratio "$RATIO" --jobs 2 --columns "$ACROSS" -o "$dir/jobs2.jp2" "${tiles[@]}"
    GDAL_NUM_THREADS=1 timed gdal_1thread gdal_translate -q -of JP2OpenJPEG -co QUALITY="$QUALITY" -co REVERSIBLE=NO \
      "$dir/mosaic.vrt" "$dir/gdal1.jp2"
  done
  cmp -s "$dir/jobs1.jp2" "$dir/jobs2.jp2" && same="the same file" || same="DIFFERENT files"
  printf '%-16s %8s %8s %9s %12s %7s %7s\n' "" wall_s cpu_s peak_MiB bytes ratio psnr_dB
  declare -A SIZE PSNRS
  for name in jobs1 jobs2 gdal_translate gdal_1thread; do
    case $name in gdal_translate) file=$dir/gdal.jp2 ;; gdal_1thread) file=$dir/gdal1.jp2 ;; *) file=$dir/$name.jp2 ;; esac
    SIZE[$name]=$(stat -c %s "$file")
    PSNRS[$name]=$("$PSNR" "$dir/mosaic.vrt" "$file")
    # shellcheck disable=SC2086
    printf '%-16s %8s %8s %9s %12s %7.2f %7s\n' "$name" "$(median ${WALLS[$name]})" "$(median ${CPUS[$name]})" \
      "$(median ${RSSES[$name]})" "${SIZE[$name]}" "$(awk -v r=$RAW -v s="${SIZE[$name]}" 'BEGIN {print r / s}')" \
      "${PSNRS[$name]}"
  done
  echo "--jobs 1 and --jobs 2 wrote $same"
  # shellcheck disable=SC2086
  awk -v j2="$(median ${WALLS[jobs2]})" -v g="$(median ${WALLS[gdal_translate]})" \
    -v b2="${SIZE[jobs2]}" -v bg="${SIZE[gdal_translate]}" -v p2="${PSNRS[jobs2]}" -v pg="${PSNRS[gdal_translate]}" \
    -v m2="$(median ${RSSES[jobs2]})" -v mg="$(median ${RSSES[gdal_translate]})" \
    'BEGIN {printf "jobs2 / gdal_translate: wall %.2f (done when <= 0.80), bytes %+.2f %% (within 1 %%), PSNR %+.3f dB (>= -0.05), peak %.2f\n",
            j2 / g, 100 * (b2 / bg - 1), p2 - pg, m2 / mg}'
  # Smooth pixels at a low ratio can fit whole: every coding pass of every
  # code-block is within the budget, and each encoder writes all it has.
  awk -v raw="$RAW" -v r="$RATIO" -v b2="${SIZE[jobs2]}" -v bg="${SIZE[gdal_translate]}" \
    'BEGIN {if (raw / b2 > 1.01 * r && raw / bg > 1.01 * r)
              printf "both files are smaller than ratio %d:1 allows: every coding pass fits, so their sizes compare the layouts, not the rate control (try a higher RATIO)\n", r}'
  # shellcheck disable=SC2086
  awk -v c1="$(median ${CPUS[jobs1]})" -v tc="$(median $TILECPU)" -v p="$CORES" \
    -v o1="$(median ${WALLS[jobs1]})" -v o2="$(median ${WALLS[jobs2]})" \
    -v g1="$(median ${WALLS[gdal_1thread]})" -v g2="$(median ${WALLS[gdal_translate]})" '
    function amdahl(s, n) { return 1 / (s + (1 - s) / n) }
    function karpflatt(t1, tp) { return (tp / t1 - 1 / p) / (1 - 1 / p) }
    BEGIN {
      s = (c1 - tc) / c1
      printf "serial fraction, ours: %.3f (tile coding %.1f s of %.1f s CPU with --jobs 1)\n", s, tc, c1
      if (p > 1) {
        eo = karpflatt(o1, o2); eg = karpflatt(g1, g2)
        printf "Karp-Flatt on %d cores: ours %.3f (wall %.1f s -> %.1f s), threaded encoder %.3f (wall %.1f s -> %.1f s)\n",
               p, eo, o1, o2, eg, g1, g2
        printf "expected speed-up on 16 / 64 cores (Amdahl): ours %.1f / %.1f from Karp-Flatt, %.1f / %.1f if all but tile coding were serial; threaded encoder %.1f / %.1f\n",
               amdahl(eo, 16), amdahl(eo, 64), amdahl(s, 16), amdahl(s, 64), amdahl(eg, 16), amdahl(eg, 64)
      }
    }'
done
