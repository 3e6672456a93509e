#!/usr/bin/env bash
# Load test of the Tarvex service with wrk: GET /api/check, then POST
# /api/ask with a 1 MB JPEG, at 64 connections against a server started here
# on 127.0.0.1 (HTTPS with a throw-away certificate, or --plain-http).
# Prints requests per second and the 99th-percentile latency of each.
#
#   bench/server/load.sh [--plain-http] [--duration 10s] [--connections 64] [--threads 4]
#
# TARVEX_SERVER_BIN picks the program (default: the release build, which is
# built when missing).
set -euo pipefail
cd "$(dirname "$0")/../.."

scheme=https
duration=10s
connections=64
wrk_threads=4
while [ $# -gt 0 ]; do
  case "$1" in
    --plain-http) scheme=http ;;
    --duration) duration="$2"; shift ;;
    --connections) connections="$2"; shift ;;
    --threads) wrk_threads="$2"; shift ;;
    *) echo "unknown option $1" >&2; exit 2 ;;
  esac
  shift
done

bin="${TARVEX_SERVER_BIN:-build/release/server/tarvex-server}"
if [ ! -x "$bin" ]; then
  cmake --preset release >/dev/null
  cmake --build --preset release -j6 --target tarvex-server
fi

work="$(mktemp -d)"
server_pid=""
cleanup() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# A noisy picture compresses badly, so a modest size gives about 1 MB.
convert -size 1220x1220 xc:gray +noise Random -quality 90 "$work/photo.jpg"
echo "photo: $(stat -c %s "$work/photo.jpg") bytes"

key="$("$bin" admin add-company "Bench Co" --db "$work/bench.db" 2>/dev/null)"

tls=()
if [ "$scheme" = https ]; then
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
    -keyout "$work/key.pem" -out "$work/cert.pem" -subj /CN=localhost \
    -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1
  tls=(--tls-cert "$work/cert.pem" --tls-key "$work/key.pem")
else
  tls=(--plain-http)
fi

# One request thread per connection: each keep-alive connection holds one.
"$bin" --listen 127.0.0.1:0 --db "$work/bench.db" --threads $((connections + 16)) "${tls[@]}" \
  >"$work/server.out" 2>/dev/null &
server_pid=$!
for _ in $(seq 1 100); do
  grep -q listening "$work/server.out" 2>/dev/null && break
  sleep 0.05
done
url="$(grep -o "$scheme://[0-9.:]*" "$work/server.out")"
echo "server: $url (pid $server_pid)"

for mode in check ask; do
  TARVEX_BENCH_MODE=$mode TARVEX_BENCH_KEY="$key" TARVEX_BENCH_PHOTO="$work/photo.jpg" \
    wrk -t "$wrk_threads" -c "$connections" -d "$duration" --latency -s bench/server/load.lua "$url" |
    grep '^RESULT'
done
