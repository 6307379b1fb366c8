#!/usr/bin/env bash
# Builds the engine's benchmark and runs it over two raster mosaics, the
# second twice as tall: equal peak memory shows that the run holds one grid
# row of tiles and the encoder's strip, not the mosaic. A third mosaic of
# large tiles shows what one held grid row costs.
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR="${BUILD_DIR:-build}"
cmake -S . -B "$BUILD_DIR" >/dev/null
cmake --build "$BUILD_DIR" -j2 --target engine_bench >/dev/null
for size in "6 6 512" "12 6 512" "2 6 2048"; do
  # shellcheck disable=SC2086
  "$BUILD_DIR/bin/engine_bench" "" $size
  echo
done
