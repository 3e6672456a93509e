#!/usr/bin/env bash
# Reads rendered photos (a drive display, a nameplate, a panel label and a
# bare housing, photographed-style at 1440x2560) by the service's path and by
# the tesseract command, in one run on one core, and prints the words read
# right, the seconds per photo (and for the command, without its start-up,
# which it pays for every photo) and the codes and ratings found. Other
# programs on a shared machine make the seconds noisy; the two paths take
# turns photo by photo, so read their ratio.
# Usage (from the repository's top folder): bench/ocr/compare.sh [RUNS] [--words]
set -euo pipefail
cd "$(dirname "$0")/../.."

command -v tesseract >/dev/null || { echo "needs the tesseract command (scripts/setup installs it)" >&2; exit 2; }
bin=build/release/bench/ocr/ocr_compare
if [ ! -x "$bin" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j6 --target ocr_compare
fi
photos=build/release/bench/ocr/photos
[ -f "$photos/display.jpg" ] || bench/ocr/make-photos "$photos"
# One core for both, the one idle longest since the machine started (TARVEX_BENCH_CORE picks
# another), and the command's OpenMP held to one thread as the service holds
# its own.
core=${TARVEX_BENCH_CORE:-$(awk '/^cpu[0-9]/ { idle = $5 + $6; if (idle > best) { best = idle; core = substr($1, 4) } }
  END { print core }' /proc/stat)}
echo "on core $core" >&2
OMP_THREAD_LIMIT=1 taskset -c "$core" "$bin" "$photos" "${1:-5}" ${2:-}
