# Shared by the benchmarks that compress mosaics of photo-like GeoTIFF tiles
# (htj2k_bench.sh, tilepar_bench.sh); sourced, not run. Expects ROOT, WORK,
# TILE, BENCH (the script's name, for messages) and the tools named by
# need_tools; gives the tile fixtures, one timed run and a median.

# need_tools TOOL...: stops with a hint when one is missing.
need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "$BENCH: $tool is missing (run scripts/bootstrap)" >&2; exit 1; }
  done
}

# Eight photo-like tiles in WORK, used in turn over the grid cells.
make_plasma_tiles() {
  local k
  for ((k = 0; k < 8; k++)); do
    [[ -f $WORK/plasma_$k.tif ]] || convert -seed $((k + 1)) -size ${TILE}x${TILE} plasma:fractal -blur 0x1 -depth 8 \
      -type TrueColor "$WORK/plasma_$k.tif"
  done
}

# make_grid ACROSSxDOWN: sets ACROSS, DOWN, W, H, dir (WORK/grid) and tiles
# (the GeoTIFF cells, row by row, placed in UTM 32N as GIS tools write
# them), and writes dir/mosaic.vrt over them for gdal_translate.
make_grid() {
  local grid=$1 r c t
  ACROSS=${grid%x*} DOWN=${grid#*x}
  W=$((ACROSS * TILE)) H=$((DOWN * TILE))
  dir=$WORK/$grid
  mkdir -p "$dir"
  tiles=()
  for ((r = 0; r < DOWN; r++)); do
    for ((c = 0; c < ACROSS; c++)); do
      t=$dir/tile_${r}_${c}.tif
      [[ -f $t ]] || gdal_translate -q -a_srs EPSG:32632 -a_ullr $((500000 + c * TILE)) $((5600000 - r * TILE)) \
        $((500000 + (c + 1) * TILE)) $((5600000 - (r + 1) * TILE)) "$WORK/plasma_$(((r * ACROSS + c) % 8)).tif" "$t"
      tiles+=("$t")
    done
  done
  gdalbuildvrt -q "$dir/mosaic.vrt" "${tiles[@]}"
}

# median VALUES...
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

# timed NAME COMMAND...: one run under /usr/bin/time, appended to NAME's
# entries in WALLS, CPUS and RSSES (seconds, seconds, MiB).
declare -A WALLS CPUS RSSES
timed() {
  local name=$1 wall user sys rss
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/time" "$@" >"$WORK/$name.log" 2>&1 || {
    echo "$BENCH: $name failed:" >&2
    tail -5 "$WORK/$name.log" >&2
    exit 1
  }
  read -r wall user sys rss <"$WORK/time"
  WALLS[$name]+="$wall " CPUS[$name]+="$(awk -v u="$user" -v s="$sys" 'BEGIN {print u + s}') "
  RSSES[$name]+="$((rss / 1024)) "
}
