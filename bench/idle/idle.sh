#!/usr/bin/env bash
# The share of a core the desktop app takes while it waits for the technician,
# screen by screen: the app runs in a window under Xvfb (1280x720) against the
# local reference service (scripts/run), a script brings it to the screen, and
# once it is there the process's user and system time over a few seconds is
# read from /proc. Each screen is run RUNS times, each time with a fresh app
# data folder (so the terms show on the first screen).
# Usage (from the repository's top folder):
#   bench/idle/idle.sh [RUNS] [SECONDS] [SCREEN...]
# Screens: terms picker main answer rings camera close (default: all). "close"
# is the 4 s in which Close app waits for its confirmation, so it is measured
# over 3 s whatever SECONDS says. The measurement starts SETTLE seconds (2)
# after the screen shows; on "answer" and "rings" the answer is still being
# read aloud for a while.
set -euo pipefail
cd "$(dirname "$0")/../.."

runs=${1:-3}
seconds=${2:-10}
shift $(($# > 2 ? 2 : $#))
screens=("$@")
[ ${#screens[@]} -gt 0 ] || screens=(terms picker main answer rings camera close)
command -v xvfb-run >/dev/null || { echo "needs xvfb-run (scripts/setup installs it)" >&2; exit 2; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TARVEX_DEMO_DIR=$work/demo TARVEX_DEMO_PORT=0
photo=$PWD/server/tests/data/photos/scenes/drive_display.jpg

# The script that brings the app to a screen, and the text that says it is there.
script_for() {
  case $1 in
    terms) printf '%s\n' 'wait-for I agree' ;;
    picker) printf '%s\n' accept 'wait-for Skip' ;;
    main) printf '%s\n' accept 'press Skip' 'wait-for Ready' ;;
    answer) printf '%s\n' accept 'press Skip' 'type The motor will not start' 'press Send' 'wait-for Answer received' ;;
    # The answer to a photo with a code shows the photo with its rings.
    rings) printf '%s\n' accept 'press Skip' 'press Take image' 'press Capture' 'type What does this code mean' \
      'press Send' 'wait-for Back' ;;
    camera) printf '%s\n' accept 'press Skip' 'press Take image' 'wait-for Capture' ;;
    close) printf '%s\n' accept 'press Skip' 'wait-for Ready' 'press Close app' 'wait-for Confirm close' ;;
    *) echo "unknown screen $1" >&2; exit 2 ;;
  esac
}

ticks() { awk '{ print $14 + $15 }' "/proc/$1/stat"; }

# One run: prints the share of a core, in percent.
measure() {
  local screen=$1 span=$seconds settle=${SETTLE:-2}
  [ "$screen" != close ] || { span=3; settle=0.5; }
  rm -rf "$TARVEX_DEMO_DIR/app"
  script_for "$screen" >"$work/script"
  local args=(--script "$work/script" --dump-layout "$work/layout.json" --camera "$photo")
  rm -f "$work/layout.json"
  setsid xvfb-run -a -s "-screen 0 1280x720x24" scripts/run "${args[@]}" >"$work/out" 2>"$work/err" &
  local runner=$! app=
  for _ in $(seq 600); do
    app=$(pgrep -x tarvex -s "$runner" || true)
    [ -z "$app" ] || break
    sleep 0.1
  done
  [ -n "$app" ] || { cat "$work/err" >&2; echo "the app did not start" >&2; exit 1; }
  # The script is done once its last wait is: the app then only waits.
  local last
  last=$(tail -1 "$work/script")
  last=${last#wait-for }
  local there=
  for _ in $(seq 600); do
    if grep -qF "$last" "$work/layout.json" 2>/dev/null; then there=1; break; fi
    kill -0 "$app" 2>/dev/null || { cat "$work/err" >&2; exit 1; }
    sleep 0.1
  done
  [ -n "$there" ] || { cat "$work/err" >&2; echo "$screen: \"$last\" did not show" >&2; exit 1; }
  sleep "$settle"
  local before after
  before=$(ticks "$app")
  sleep "$span"
  after=$(ticks "$app" 2>/dev/null) || { cat "$work/err" >&2; echo "$screen: the app ended" >&2; exit 1; }
  kill -TERM -- "-$runner" 2>/dev/null || true
  wait "$runner" 2>/dev/null || true
  awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$span" 'BEGIN { printf "%.2f", 100 * t / hz / s }'
}

printf '%-8s %s\n' screen "% of a core, each run"
for screen in "${screens[@]}"; do
  line=$(printf '%-8s' "$screen")
  for _ in $(seq "$runs"); do line+=" $(measure "$screen")"; done
  echo "$line"
done
