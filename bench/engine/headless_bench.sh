#!/usr/bin/env bash
# Milliseconds per frame (GPU-event render and build times) through `velkor --headless`,
# both render modes, for the shared scenes at 800x480.
#   bench/engine/headless_bench.sh <path-to-velkor> [frames] [scenes-dir]
# The first frame is left out of the means (first touch of the buffers).
set -euo pipefail
velkor=$(realpath "$1")
frames=${2:-6}
scenes=${3:-$(dirname "$0")/../../../shared/scenes}
if [ ! -d "$scenes" ]; then echo "no scenes at $scenes: skipped"; exit 0; fi
printf '%-14s %-5s %10s %10s %10s\n' scene mode render_ms build_ms frame_ms
for scene in horse-gallop cornell-box; do
  for mode in 0 1; do
    out=$(cd "$scenes/$scene" && "$velkor" --headless --stats --frames "$frames" --size 800x480 --mode "$mode" animation.cfg)
    echo "$out" | awk -v s="$scene" -v m="$mode" '
      /^frame [0-9]+ render/ { if ($2 > 0) { r += $4; b += $6; n++ } }
      END { if (n) printf "%-14s %-5s %10.1f %10.1f %10.1f\n", s, m, r / n, b / n, (r + b) / n }'
  done
done
