#!/usr/bin/env bash
# Photo asks answered by the offline engine (the default), over HTTPS on
# 127.0.0.1: wrk keeps --connections asks (64) in flight, each with a photo
# rendered by bench/ocr/make-photos from the held-out seeds (1000-1199; only
# totals are printed), each photo new to its session, so every ask is a
# photo read. The service runs on --server-cores (0-3) with one photo reader
# a core unless --readers says otherwise, wrk on --wrk-cores (4-9). After a
# warm-up that loads the recognizers, it prints asks/s and how many of them
# had their photo read (an ask past --photo-wait is answered that its photo
# was not read in time), the 50th and 99th percentiles and the longest ask,
# the service's peak memory (VmHWM) and CPU per ask, and from its metrics
# page the photos' mean wait for a reader and how many readers were reading. Other programs on a shared
# machine slow the readers down: pin, and say how loaded the machine was
# (the load average is printed).
# Not part of CI: it takes a few minutes.
#
#   bench/server/photo-load.sh [--duration 30s] [--connections 64] [--runs 1] [--server-cores 0-3]
#                              [--wrk-cores 4-9] [--seeds 1000-1199] [-- SERVICE OPTION...]
#   e.g. bench/server/photo-load.sh -- --photo-wait 2 --photo-readers 4
#
# TARVEX_SERVER_BIN picks the program (default: the release build, which is
# built when missing). perf record of the service: PERF=1.
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/server/common.sh

duration=30s
connections=64
runs=1
seeds=1000-1199
wrk_threads=4
service_options=()
args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seeds) seeds="$2"; shift 2 ;;
    --) shift; service_options=("$@"); break ;;
    *) args+=("$1"); shift ;;
  esac
done
read_load_options "${args[@]}"

need_tools wrk curl openssl taskset python3
ulimit -n "$(ulimit -Hn)"
server_program

photos=build/release/bench/server/photos-$seeds
if [ ! -f "$photos/done" ]; then
  bench/ocr/make-photos "$photos" "$seeds" >/dev/null
  touch "$photos/done"
fi

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

ls "$photos"/*.jpg >"$work/photos.txt"
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1
key="$("$bin" admin add-company "Bench Co" --create --db "$work/bench.db" 2>/dev/null)"
export TARVEX_BENCH_KEY="$key" TARVEX_BENCH_PHOTO_LIST="$work/photos.txt"

taskset -c "$server_cores" "$bin" --listen 127.0.0.1:0 --metrics-listen 127.0.0.1:0 \
  --io-threads "$(core_count "$server_cores")" --photo-readers "$(core_count "$server_cores")" \
  --db "$work/bench.db" --tls-cert "$work/cert.pem" --tls-key "$work/key.pem" --no-request-log \
  "${service_options[@]}" >"$work/server.out" 2>"$work/server.log" &
server_pid=$!
for _ in $(seq 1 300); do
  grep -q "metrics on" "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
server_url="$(grep -o "https://[0-9.:]*" "$work/server.out")"
metrics_url="$(grep -o "http://[0-9.:]*/metrics" "$work/server.out")"
metric() { curl -sS "$metrics_url" | awk -v n="$1" '$1 == n { print $2 }'; }

echo "$(ls "$photos"/*.jpg | wc -l) photos of seeds $seeds ($(du -sh "$photos" | cut -f1)); service on cores" \
  "$server_cores, wrk on $wrk_cores ($wrk_threads threads), $connections connections, $runs run(s) of $duration;" \
  "service options: ${service_options[*]:-(defaults)}"
echo "load average before: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"

run() {  # duration
  TARVEX_BENCH_MODE=photo taskset -c "$wrk_cores" wrk -t "$wrk_threads" -c "$connections" -d "$1" --timeout 30s \
    --latency -s bench/server/photo-load.lua "$server_url" | grep '^RESULT' | sed "s/^RESULT //"
}
# Until the photos of asks wrk gave up on are read or turned away: they
# would take the readers' time from the next run.
drain() {
  for _ in $(seq 1 600); do
    [ "$(metric tarvex_photo_queue)" = 0 ] && [ "$(metric 'tarvex_photo_readers{state="reading"}')" = 0 ] && return
    sleep 0.1
  done
}
echo "warm-up: $(run 10s)"
drain
for r in $(seq "$runs"); do
  waits_before=$(metric tarvex_photo_queue_wait_seconds_sum)
  count_before=$(metric tarvex_photo_queue_wait_seconds_count)
  cpu_before=$(cpu_seconds "$server_pid")
  [ -n "${PERF:-}" ] && { perf record -g -o "$work/perf.data" -p "$server_pid" -- sleep 20 >/dev/null 2>&1 & }
  # How many readers read, twice a second while the load runs: fewer than
  # the readers while photos wait would be the queue's fault.
  (while :; do metric 'tarvex_photo_readers{state="reading"}'; sleep 0.5; done >"$work/busy.txt" 2>/dev/null) &
  sampler=$!
  result=$(run "$duration")
  kill "$sampler" 2>/dev/null || true
  wait "$sampler" 2>/dev/null || true
  busy=$(awk '{ s += $1; n++ } END { if (n) printf "%.2f", s / n; else print "-" }' "$work/busy.txt")
  cpu_after=$(cpu_seconds "$server_pid")
  waits=$(awk -v a="$waits_before" -v b="$(metric tarvex_photo_queue_wait_seconds_sum)" \
    -v c="$count_before" -v d="$(metric tarvex_photo_queue_wait_seconds_count)" \
    'BEGIN { if (d > c) printf "%.2f", (b - a) / (d - c); else print "-" }')
  asks=$(field asks "$result")
  cpu_ms=$(awk -v a="$cpu_before" -v b="$cpu_after" -v n="$asks" 'BEGIN { printf "%.0f", (b - a) * 1000 / n }')
  echo "run $r: $result mean_wait_s=$waits readers_reading=$busy cpu_ms_per_ask=$cpu_ms" \
    "peak_rss_mb=$(awk '/VmHWM/ { printf "%.0f", $2 / 1024 }' "/proc/$server_pid/status")"
  drain
done
echo "queue time-outs in all: $(metric tarvex_photo_queue_timeouts_total); load average after: $(cut -d' ' -f1-3 /proc/loadavg)"
if [ -n "${PERF:-}" ]; then
  wait
  perf report -i "$work/perf.data" --no-children --sort dso,symbol --stdio 2>/dev/null | grep -v '^#' | grep '%' |
    head -40
fi
