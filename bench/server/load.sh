#!/usr/bin/env bash
# Load test of the Tarvex service beside nginx on the same machine, both over
# HTTPS on 127.0.0.1 with the same certificate, driven by wrk:
#   check    GET /api/check; nginx serves a static copy of the service's answer
#   ask      POST /api/ask, multipart with a 1 MB JPEG; nginx reads the upload
#            (up to 12 MB) and answers 200
#   ask-new  the same in many sessions, each photo unlike its session's last,
#            so the service stores every image anew; the same photo again is
#            kept once and not written
# The service and nginx run on the same cores (--server-cores, --nginx-cores;
# 0-3), each with one network thread or worker per core, and wrk on others
# (--wrk-cores; 4-9); the service's answer engine is nginx on cores of its
# own (--engine-cores; 10-11), as a remote engine would be. Both sides log
# alike: with --logs "on off" (the default) every load runs with both writing
# one line per request to a file, and again with neither (the service with
# --no-request-log, nginx with access_log off). wrk must not be what limits
# nginx: for each load and number of connections, wrk's threads are raised
# (2, 4, 6, ... up to the wrk cores) until nginx's figure rises by less than
# 3%, and both sides are then measured with that many threads (wrk_threads=).
# Each figure is the median of --runs runs (3), the two sides taking turns.
# Six other programs on a shared machine make the absolute figures noisy:
# read the ratio of the two sides, which come from interleaved runs. For
# each number of connections it prints requests per second and the 99th
# percentile of both, the time a new client waits for /api/check while the
# load runs (a fresh connection with its own TLS handshake, by curl), and the
# service's peak memory and what it still holds 3 s after the load, and for
# the asks the CPU milliseconds per request of the service and, apart, of the
# engine stub (its side of each engine request: the loopback, and TLS with
# --engine-tls); at the
# end the disk's own rate for durable 1 MB writes, the ceiling for ask-new.
# --engine-tls runs every ask a second time with the engine stub behind TLS,
# as a remote engine is, reported beside the plain figure ("service-tls").
# Not part of CI: it takes several minutes.
#
#   bench/server/load.sh [--duration 10s] [--connections "64 256 1024"] [--runs 3] [--logs "on off"] [--engine-tls]
#                        [--server-cores 0-3] [--nginx-cores 0-3] [--wrk-cores 4-9]
#                        [--engine-cores 10-11]
#   TARVEX_BENCH_MODES="check ask ask-new" picks the loads.
#
# TARVEX_SERVER_BIN picks the program (default: the release build, which is
# built when missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/server/common.sh
. deploy/common.sh

duration=10s
connections="64 256 1024"
wrk_threads=2
logs="on off"
engine_tls=0
read_load_options "$@"
modes="${TARVEX_BENCH_MODES:-check ask ask-new}"

need_tools wrk nginx curl convert openssl taskset perl
ulimit -n "$(ulimit -Hn)"

server_program

work="$(mktemp -d)"
server_pid=""
nginx_pid=""
engine_pid=""
tls_engine_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
cleanup() {
  stop_server
  local pid
  for pid in "$nginx_pid" "$engine_pid" "$tls_engine_pid"; do
    if [ -n "$pid" ]; then kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; fi
  done
  rm -rf "$work"
}
trap cleanup EXIT

# A noisy picture compresses badly, so a modest size gives about 1 MB.
convert -size 1220x1220 xc:gray +noise Random -quality 90 "$work/photo.jpg"
echo "photo: $(stat -c %s "$work/photo.jpg") bytes; service on cores $server_cores, nginx on $nginx_cores," \
  "wrk on $wrk_cores, engine stub on $engine_cores; median of $runs runs of $duration"

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" -subj /CN=localhost \
  -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1
key="$("$bin" admin add-company "Bench Co" --create --db "$work/bench.db" 2>/dev/null)"
export TARVEX_BENCH_KEY="$key" TARVEX_BENCH_PHOTO="$work/photo.jpg"

log_state=on
start_server() {
  local quiet=()
  [ "$log_state" = off ] && quiet=(--no-request-log)
  start_pinned_server "$work/bench.db" "$work/cert.pem" "$work/key.pem" "$work/server.out" "$work/server.log" \
    "${quiet[@]}"
}

peak_mb() { awk '/VmHWM/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"; }
# What the service still holds a while after the load has stopped.
after_mb() { sleep 3; awk '/VmRSS/ { printf "%.1f", $2 / 1024 }' "/proc/$server_pid/status"; }

start_engine_stub "$work/engine"
plain_engine_url=$engine_url
plain_engine_pid=$engine_pid
engines=plain
if [ "$engine_tls" = 1 ]; then
  start_engine_stub "$work/engine-tls" "$work/cert.pem" "$work/key.pem"
  tls_engine_url=$engine_url
  tls_engine_pid=$engine_pid
  engine_pid=$plain_engine_pid
  engines="plain tls"
fi
# Points the service at one of the stubs; it takes effect at its next start.
use_engine() {  # plain|tls
  if [ "$1" = tls ]; then
    engine_url=$tls_engine_url stub_pid=$tls_engine_pid engine_ca=$work/cert.pem
  else
    engine_url=$plain_engine_url stub_pid=$plain_engine_pid engine_ca=""
  fi
}
use_engine plain
start_server
mkdir -p "$work/www" "$work/nginx"
curl -sS --cacert "$work/cert.pem" -H "X-App-Key: $key" -H "X-App-Version: 9.9.9" \
  "$server_url/api/check" >"$work/www/check.json"

nginx_port=$(free_port)
nginx_url="https://127.0.0.1:$nginx_port"
start_nginx() {
  local access="access_log $work/nginx/access.log;"
  [ "$log_state" = off ] && access="access_log off;"
  cat >"$work/nginx.conf" <<CONF
worker_processes $(core_count "$nginx_cores");
user root;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 8192; }
http {
  $access
  client_body_temp_path $work/nginx/body;
  server {
    listen 127.0.0.1:$nginx_port ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    ssl_protocols TLSv1.2 TLSv1.3;
    keepalive_requests 1000000;
    location = /api/check { default_type application/json; alias $work/www/check.json; }
    location = /api/ask { client_max_body_size 12m; return 200 '{"reply":"ok"}'; }
  }
}
CONF
  taskset -c "$nginx_cores" nginx -c "$work/nginx.conf" -p "$work/nginx" -g 'daemon off;' &
  nginx_pid=$!
  for _ in $(seq 100); do
    port_in_use "$nginx_port" && return 0
    sleep 0.05
  done
}
stop_nginx() {
  kill "$nginx_pid" 2>/dev/null || true
  wait "$nginx_pid" 2>/dev/null || true
  nginx_pid=""
}
start_nginx
echo "service: $server_url (pid $server_pid); nginx: $nginx_url"

# While wrk holds its connections, a new client asks a few times.
new_client_ms() {  # url
  sleep 3
  local worst=0 t
  for _ in 1 2 3 4 5; do
    t="$(curl -sS -o /dev/null --cacert "$work/cert.pem" -H "X-App-Key: $key" -H "X-App-Version: 9.9.9" \
      -w '%{time_total}' "$1/api/check" || echo 99)"
    worst="$(awk -v a="$worst" -v b="$t" 'BEGIN { print (b * 1000 > a) ? b * 1000 : a }')"
    sleep 0.5
  done
  printf '%.1f' "$worst"
}

# The medians of a side's runs, kept one a line in a file.
summary() {  # file
  local name
  for name in requests/s p50_ms p99_ms failed new_client_worst_ms peak_rss_mb rss_after_mb cpu_ms_per_req \
    engine_cpu_ms_per_req; do
    grep -q "$name=" "$1" || continue
    printf ' %s=%s' "$name" "$(sed -n "s|.* $name=\([^ ]*\).*|\1|p" "$1" | median)"
  done
  printf ' (requests/s of each run: %s)' "$(sed -n 's|.* requests/s=\([^ ]*\).*|\1|p' "$1" | tr '\n' ' ' | sed 's/ $//')"
}

# The fewest wrk threads past which nginx gains less than 3%.
fair_threads() {  # mode connections
  local most best=0 best_threads=2 t rps
  most=$(core_count "$wrk_cores")
  for t in $(seq 2 2 "$most"); do
    rps="$(field requests/s "$(wrk_run "$1" "$nginx_url" "$2" "$t")")"
    if awk -v r="$rps" -v b="$best" 'BEGIN { exit !(r < b * 1.03) }'; then break; fi
    if awk -v r="$rps" -v b="$best" 'BEGIN { exit !(r > b) }'; then best=$rps; best_threads=$t; fi
  done
  echo "$best_threads"
}

for log_state in $logs; do
  stop_server
  stop_nginx
  start_server
  start_nginx
for mode in $modes; do
  for c in $connections; do
    wrk_threads="$(fair_threads "$mode" "$c")"
    rm -f "$work"/service*.runs
    : >"$work/nginx.runs"
    for run in $(seq "$runs"); do
      if [ "$mode" = check ]; then
        for target in service nginx; do
          url=$server_url
          [ $target = nginx ] && url=$nginx_url
          new_client_ms "$url" >"$work/newclient" &
          probe=$!
          result="$(wrk_run check "$url" "$c")"
          wait $probe
          echo " $result new_client_worst_ms=$(cat "$work/newclient")" >>"$work/$target.runs"
        done
      else
        for engine in $engines; do
          use_engine "$engine"
          stop_server
          start_server
          cpu_before=$(cpu_seconds "$server_pid") stub_before=$(cpu_seconds "$stub_pid")
          result="$(wrk_run "$mode" "$server_url" "$c")"
          cpu_after=$(cpu_seconds "$server_pid") stub_after=$(cpu_seconds "$stub_pid")
          per_request() { awk -v a="$1" -v b="$2" -v n="$(field requests "$result")" \
            'BEGIN { printf "%.3f", (n > 0 ? (b - a) * 1000 / n : 0) }'; }
          echo " $result peak_rss_mb=$(peak_mb) rss_after_mb=$(after_mb)" \
            "cpu_ms_per_req=$(per_request "$cpu_before" "$cpu_after")" \
            "engine_cpu_ms_per_req=$(per_request "$stub_before" "$stub_after")" >>"$work/service-$engine.runs"
        done
        use_engine plain
        echo " $(wrk_run "$mode" "$nginx_url" "$c")" >>"$work/nginx.runs"
      fi
    done
    [ -f "$work/service-plain.runs" ] || mv "$work/service.runs" "$work/service-plain.runs"
    echo "$mode c=$c logs=$log_state wrk_threads=$wrk_threads service:$(summary "$work/service-plain.runs")"
    [ -f "$work/service-tls.runs" ] &&
      echo "$mode c=$c logs=$log_state wrk_threads=$wrk_threads service-tls:$(summary "$work/service-tls.runs")"
    echo "$mode c=$c logs=$log_state wrk_threads=$wrk_threads nginx:$(summary "$work/nginx.runs")"
  done
done
done

echo "disk, durable 1 MB writes: one writer $(durable_write_rate "$work" 1) MB/s," \
  "eight writers $(durable_write_rate "$work" 8) MB/s"
