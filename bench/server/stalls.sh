#!/usr/bin/env bash
# What other clients see while the service is busy with the slow parts of
# its work:
#   check-under-asks  /api/check at --connections (64) while 48 asks run in
#                     parallel on PostgreSQL (each a new photo of about
#                     300 KB): requests per second, p50, p99; and the same
#                     checks alone, for comparison
#   ask-under-trickle one normal ask (a 300 KB photo) at a time while three
#                     clients upload 12 MB slowly, once at a byte a second
#                     (cut after the first upload window) and once at
#                     20 KB/s (just above the minimum pace, never cut): the
#                     ask's time after its TLS handshake, median and worst
#   ask-under-delete  the same asks while `admin delete-history` deletes
#                     --history items (2000) of another company, saved with
#                     the same photo, and ends its sessions
# Not part of CI: it takes a minute or two.
#
#   bench/server/stalls.sh [--duration 10s] [--connections 64] [--threads 4] [--history 2000]
#
# TARVEX_SERVER_BIN picks the program (default: the release build, which is
# built when missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/server/common.sh
. deploy/common.sh

duration=10s
connections=64
wrk_threads=4
# Nothing pinned unless asked: a stall is measured on the whole machine.
server_cores=0-$(($(nproc) - 1))
nginx_cores=$server_cores
engine_cores=$server_cores
history_items=2000
args=()
while [ $# -gt 0 ]; do
  if [ "$1" = --history ]; then history_items=$2; shift 2; else args+=("$1"); shift; fi
done
read_load_options "${args[@]}"

need_tools wrk curl convert openssl nginx
ulimit -n "$(ulimit -Hn)"

server_program

start_work stalls

# About 300 KB, as a phone's photo. The answers come from the engine stub
# (common.sh), so what is measured is the service's own work.
convert -size 800x600 xc:gray +noise Random -quality 85 "$work/photo.jpg"
head -c $((12 * 1024 * 1024 - 1024)) /dev/urandom >"$work/large.jpg"
make_pki "$work/pki"
pg_start "$work/pg"
pg_createdb "$work/pg" bench
pg_db=$(pg_url "$work/pg" bench)
pg_key=$("$bin" admin add-company "Bench Co" --create --db "$pg_db" 2>/dev/null)
start_engine_stub "$work/engine"
pids+=("$engine_pid")
sqlite_db=$work/bench.db
sqlite_key=$("$bin" admin add-company "Bench Co" --create --db "$sqlite_db" 2>/dev/null)

run_wrk() {  # mode url key connections duration
  TARVEX_BENCH_MODE=$1 TARVEX_BENCH_KEY="$3" TARVEX_BENCH_PHOTO="$work/photo.jpg" \
    wrk -t "$wrk_threads" -c "$4" -d "$5" --timeout 10s --latency -s bench/server/load.lua "$2" |
    grep '^RESULT' | sed "s/^RESULT //"
}

echo "photo: $(stat -c %s "$work/photo.jpg") bytes"

# start SERVER_DB NAME: the service, answering through the engine stub.
start() {
  start_pinned_server "$1" "$work/pki/server.pem" "$work/pki/server.key" "$work/$2.out" "$work/$2.log"
  pids+=("$server_pid")
}
stop() {
  kill -TERM "$server_pid"
  wait "$server_pid" 2>/dev/null || true
}

start "$pg_db" pg
url=$server_url
seconds=${duration%s}
echo "check alone postgresql c=$connections: $(run_wrk check "$url" "$pg_key" "$connections" "$duration")"
run_wrk ask-new "$url" "$pg_key" 48 "$((seconds + 4))s" >"$work/asks.txt" &
asks=$!
sleep 2
echo "check-under-asks postgresql c=$connections: $(run_wrk check "$url" "$pg_key" "$connections" "$duration")"
wait "$asks"
echo "  the asks meanwhile, c=48: $(cat "$work/asks.txt")"
stop

start "$sqlite_db" sqlite
address=${server_url#https://}
host=${address%:*}
port=${address##*:}
headers=(-H "X-App-Key: $sqlite_key" -H "X-App-Version: 9.9.9" -H "X-Device-Id: bench-device-commercial")

# One ask after another for the given seconds; prints the median and the
# worst time after the handshake, in ms, and any status but 200.
time_asks() {
  local until=$(($(date +%s) + $1)) times=() out
  while [ "$(date +%s)" -lt "$until" ]; do
    out=$(curl -s -o /dev/null --cacert "$work/pki/ca.pem" "${headers[@]}" \
      -F sessionId=00112233445566778899aabbccddee25 -F "text=What does this light mean?" \
      -F "photo=@$work/photo.jpg;type=image/jpeg" \
      -w '%{http_code} %{time_appconnect} %{time_total}' "https://$host:$port/api/ask")
    read -r status connected total <<<"$out"
    [ "$status" = 200 ] || echo "  status $status" >&2
    times+=("$(awk -v a="$connected" -v b="$total" 'BEGIN { printf "%.1f", (b - a) * 1000 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END {
    printf "asks=%d median_ms=%.1f max_ms=%.1f", NR, t[int((NR + 1) / 2)], t[NR] }'
}

# A client that declares a 12 MB body and sends a byte a second.
trickle_bytes() {
  local length=$((12 * 1024 * 1024))
  (
    printf 'POST /api/ask HTTP/1.1\r\nHost: %s\r\nX-App-Key: %s\r\nX-App-Version: 9.9.9\r\n' "$host" "$sqlite_key"
    printf 'Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n' "$length"
    while sleep 1; do printf x; done
  ) | openssl s_client -quiet -connect "$host:$port" -CAfile "$work/pki/ca.pem" >/dev/null 2>&1 &
  pids+=("$!")
  trickles+=("$!")
}

trickle_rate() {
  curl -s -o /dev/null --cacert "$work/pki/ca.pem" "${headers[@]}" --limit-rate 20K \
    -F sessionId=00112233445566778899aabbccddee26 -F "photo=@$work/large.jpg;type=image/jpeg" \
    "https://$host:$port/api/ask" &
  pids+=("$!")
  trickles+=("$!")
}

trickles=()
echo "ask-under-trickle sqlite, alone: $(time_asks 3)"
for _ in 1 2 3; do trickle_bytes; done
sleep 1
echo "ask-under-trickle sqlite, 3 clients at 1 B/s: $(time_asks 7)"
stop_trickles() {
  local pid
  for pid in "${trickles[@]}"; do kill "$pid" 2>/dev/null || true; done
  trickles=()
}
stop_trickles
for _ in 1 2 3; do trickle_rate; done
sleep 1
echo "ask-under-trickle sqlite, 3 clients at 20 KB/s: $(time_asks 15)"
stop_trickles

other_key=$("$bin" admin add-company "Other Co" --create --history on --db "$sqlite_db" 2>/dev/null)
machine=$("$bin" admin add-machine "Other Co" "Press 4" --db "$sqlite_db" | cut -f1 | cut -d' ' -f2)
save_one() {
  curl -s -o /dev/null --cacert "$work/pki/ca.pem" -H "X-App-Key: $other_key" -H "X-App-Version: 9.9.9" \
    -H "X-Device-Id: bench-device-commercial" -F "sessionId=$(printf '%032x' "$1")" -F "text=motor hums $1" \
    -F "historyMachineId=$machine" -F "photo=@$work/photo.jpg;type=image/jpeg" "https://$host:$port/api/ask"
}
export -f save_one
export work other_key machine host port
seq "$history_items" | xargs -P 8 -I{} bash -c 'save_one {}'
echo "history of Other Co: $("$bin" admin list --db "$sqlite_db" | grep -o 'items=[0-9]*')"
started=$(date +%s.%N)
"$bin" admin delete-history "Other Co" --db "$sqlite_db" >"$work/deleted.txt" &
deleting=$!
echo "ask-under-delete sqlite: $(time_asks 4)"
wait "$deleting"
echo "  $(cat "$work/deleted.txt") in $(awk -v s="$started" -v e="$(date +%s.%N)" 'BEGIN { printf "%.1f", e - s }') s"
