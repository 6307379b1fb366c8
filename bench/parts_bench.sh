#!/usr/bin/env bash
# One job split into parts: what the split costs against one run. Runs the
# job whole, then as N parts one after the other and a join, and prints wall
# time, CPU time and peak memory of each, the parts' total, and whether the
# joined file is byte for byte the one run's.
#
#   bench/parts_bench.sh           environment: ACROSS (4), DOWN (4), TILE (2048),
#                                  RATIO (10), PARTS ("2 4"), WORK (a temp folder)
set -euo pipefail
ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD_DIR=${BUILD_DIR:-$ROOT/build}
ACROSS=${ACROSS:-4} DOWN=${DOWN:-4} TILE=${TILE:-2048} RATIO=${RATIO:-10} PARTS=${PARTS:-"2 4"}
WORK=${WORK:-$(mktemp -d -t compressor-parts.XXXXXX)}
mkdir -p "$WORK"
CLI=$BUILD_DIR/bin/compressor-cli
[[ -x $CLI ]] || BUILD_DIR=$BUILD_DIR "$ROOT/scripts/build" --target compressor-cli >/dev/null
for tool in convert /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "parts_bench: $tool is missing (run scripts/bootstrap)" >&2; exit 1; }
done

W=$((ACROSS * TILE)) H=$((DOWN * TILE))
echo "Mosaic: $ACROSS x $DOWN tiles of $TILE x $TILE = $W x $H RGB, ratio $RATIO:1, $(nproc) cores, in $WORK"
# Each tile a picture of its own (one picture of the whole mosaic is more
# than the image library's default limits allow at 2048-pixel tiles).
tiles=()
for ((r = 0; r < DOWN; r++)); do
  for ((c = 0; c < ACROSS; c++)); do
    t=$WORK/tile_${r}_${c}.tif
    convert -seed $((r * ACROSS + c + 1)) -size ${TILE}x${TILE} plasma:fractal -blur 0x1 -depth 8 -type TrueColor "$t"
    tiles+=("$t")
  done
done
"$CLI" --quiet --columns "$ACROSS" --ratio "$RATIO" -o "$WORK/single.jp2" --save-settings "$WORK/job.txt" \
  --dry-run "${tiles[@]}" >/dev/null

# measure NAME COMMAND...: one run under /usr/bin/time; sets WALL, CPU, RSS.
measure() {
  local name=$1
  shift
  /usr/bin/time -f '%e %U %S %M' -o "$WORK/$name.time" "$@" >"$WORK/$name.log" 2>&1 || {
    echo "parts_bench: $name failed:" >&2
    tail -5 "$WORK/$name.log" >&2
    exit 1
  }
  read -r WALL user sys rss <"$WORK/$name.time"
  CPU=$(awk -v u="$user" -v s="$sys" 'BEGIN {printf "%.2f", u + s}')
  RSS=$((rss / 1024))
}
row() { printf '%-22s %9s %9s %9s\n' "$@"; }

row "" "wall s" "CPU s" "peak MiB"
measure single "$CLI" --quiet "$WORK/job.txt"
row "one run" "$WALL" "$CPU" "$RSS"
single_cpu=$CPU
for n in $PARTS; do
  wall_sum=0 cpu_sum=0 peak=0 fragments=()
  for ((k = 0; k < n; k++)); do
    fragments+=("$WORK/part-$k-of-$n.frag")
    measure "part$k-of-$n" "$CLI" --quiet --parts "$n" --part "$k" "$WORK/job.txt" -o "${fragments[k]}"
    wall_sum=$(awk -v a="$wall_sum" -v b="$WALL" 'BEGIN {print a + b}')
    cpu_sum=$(awk -v a="$cpu_sum" -v b="$CPU" 'BEGIN {print a + b}')
    ((RSS > peak)) && peak=$RSS
  done
  row "$n parts, in sequence" "$wall_sum" "$cpu_sum" "$peak"
  measure "join$n" "$CLI" --quiet --join "$WORK/job.txt" -o "$WORK/joined-$n.jp2" "${fragments[@]}"
  row "  join" "$WALL" "$CPU" "$RSS"
  same=$(cmp -s "$WORK/single.jp2" "$WORK/joined-$n.jp2" && echo "yes" || echo "NO")
  echo "  parts + join CPU against one run: $(awk -v p="$cpu_sum" -v j="$CPU" -v s="$single_cpu" \
    'BEGIN {printf "%.2fx", (p + j) / s}'); joined file identical to one run's: $same"
  rm -f "${fragments[@]}"
done
echo "Output: $(stat -c %s "$WORK/single.jp2") bytes"
