#!/usr/bin/env bash
# How long technicians wait while `admin backup` copies a live store: fills
# a store with PHOTOS history photos of 500 KB through the service, then
# times asks (with a photo each) one after another, first alone for as
# long as the backup will take, then while it runs. Prints the backup's
# time and the slowest and median ask of each run. Loopback only; stops by
# itself.
#
#   bench/server/backup.sh [SERVER] [PHOTOS]   (build/release/server/tarvex-server, 400)
set -euo pipefail
server=$(realpath "${1:-build/release/server/tarvex-server}")
photos=${2:-400}
work=$(mktemp -d)
pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

db=$work/tarvex.db
key=$("$server" admin add-company Bench --create --history on --db "$db" 2>/dev/null)
"$server" admin add-machine Bench "Press 4" --db "$db" >/dev/null
"$server" --plain-http --listen 127.0.0.1:0 --db "$db" >"$work/out" 2>"$work/log" &
pid=$!
for _ in $(seq 100); do grep -q listening "$work/out" && break; sleep 0.1; done
port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/out")
# Each ask sends a photo of its own: the store keeps equal images once.
ask() {
  local photo=$work/photo-$BASHPID.jpg
  { printf '\xff\xd8\xff\xe1\x00\x04xx'; head -c 500000 /dev/urandom; printf '\xff\xd9'; } >"$photo"
  curl -s -o /dev/null -w '%{time_total}\n' "http://127.0.0.1:$port/api/ask" -H "X-App-Key: $key" \
    -H "X-Device-Id: device-1-commercial" -H "X-App-Edition: commercial" -H "X-App-Version: 1.0.0" \
    -F sessionId=00000000000000000000000000000001 -F "text=the motor will not start" -F historyMachineId=1 \
    -F "photo=@$photo;type=image/jpeg"
}
export -f ask
export port key work
seq "$photos" | xargs -P 4 -I{} bash -c ask >/dev/null

# Asks one after another until the file stop appears (at most 2000).
asking() {
  for _ in $(seq 2000); do
    [ -f "$work/stop" ] && break
    ask
  done >"$1"
}
summary() { sort -n "$1" | awk '{ v[NR] = $1 } END { printf "%d asks, median %.3f s, slowest %.3f s", NR, v[int((NR + 1) / 2)], v[NR] }'; }

start=$(date +%s.%N)
"$server" admin backup "$work/copy.db" --db "$db" >"$work/backup.out"
seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
rm -rf "$work/copy.db" "$work/copy.db-images"

asking "$work/alone.txt" &
sleep "$seconds"
touch "$work/stop"
wait $!
rm "$work/stop"

asking "$work/during.txt" &
asker=$!
sleep 0.2
start=$(date +%s.%N)
"$server" admin backup "$work/copy.db" --db "$db" >"$work/backup.out"
seconds=$(awk -v a="$start" -v b="$(date +%s.%N)" 'BEGIN { printf "%.2f", b - a }')
touch "$work/stop"
wait "$asker"
echo "store: $photos photos, $(du -sh "$db" "$db-images" 2>/dev/null | awk '{ printf "%s %s  ", $1, $2 }')"
echo "backup: $seconds s; $(cat "$work/backup.out")"
echo "asks alone:         $(summary "$work/alone.txt")"
echo "asks during backup: $(summary "$work/during.txt")"
