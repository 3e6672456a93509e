#!/usr/bin/env bash
# Renders the photos of a span of seeds (make-photos), has the tesseract
# command read each (--psm 11, cached beside the photo), and reads them by the
# service's path on one core: words read right against the command's, codes
# and ratings found and marked, codes invented where there is no text, and
# the time per photo, per scene kind.
# Beside the service's times, the command's: each photo timed once, one at a
# time on the bench's core, and its start-up (a blank page, the median of
# five), which it pays for every photo while the service loads its model once;
# both are cached with its readings (RETIME=1 times them again).
# Tune on seeds 1-99 (or more low seeds); report on 1000-1199, 1200-1399 or
# 1400-1599, whose photos are never looked at one by one (--each is for the
# tuning seeds only).
# Usage (from the repository's top folder): bench/ocr/compare.sh [FIRST-LAST] [--each]
set -euo pipefail
cd "$(dirname "$0")/../.."

command -v tesseract >/dev/null || { echo "needs the tesseract command (scripts/setup installs it)" >&2; exit 2; }
seeds=${1:-1-99}
bin=build/release/bench/ocr/ocr_compare
if [ ! -x "$bin" ] || [ -n "${REBUILD:-}" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j6 --target ocr_compare
fi
photos=build/release/bench/ocr/photos-$seeds
if [ ! -f "$photos/done" ]; then
  bench/ocr/make-photos "$photos" "$seeds"
  # The command's readings do not change between runs of the bench, so they
  # are read once, several at a time.
  ls "$photos"/*.jpg | xargs -P "${JOBS:-4}" -I{} sh -c \
    'OMP_THREAD_LIMIT=1 tesseract "$1" "${1%.jpg}.command" --psm 11 tsv >/dev/null 2>&1' _ {}
  touch "$photos/done"
fi
# One core, the one idle longest since the machine started (TARVEX_BENCH_CORE
# picks another), and the recognizer's OpenMP held to one thread.
core=${TARVEX_BENCH_CORE:-$(awk '/^cpu[0-9]/ { idle = $5 + $6; if (idle > best) { best = idle; core = substr($1, 4) } }
  END { print core }' /proc/stat)}
echo "on core $core" >&2
if [ ! -f "$photos/timed" ] || [ -n "${RETIME:-}" ]; then
  TIMEFORMAT='%R %U %S'
  command_time() { { time OMP_THREAD_LIMIT=1 taskset -c "$core" tesseract "$1" stdout --psm 11 tsv >/dev/null 2>&1; } 2>&1; }
  blank=$photos/blank.pgm
  printf 'P5\n1 1\n255\n\377' >"$blank"
  for _ in 1 2 3 4 5; do command_time "$blank"; done | sort -n | sed -n 3p >"$photos/command-startup.time"
  rm -f "$blank"
  for photo in "$photos"/*.jpg; do command_time "$photo" >"${photo%.jpg}.command.time"; done
  touch "$photos/timed"
fi
OMP_THREAD_LIMIT=1 taskset -c "$core" "$bin" "$photos" ${2:-}
