#!/usr/bin/env bash
# The same /api/check and /api/ask load, driven by wrk over HTTPS, against
#   sqlite      one instance on an SQLite file
#   postgresql  one instance on PostgreSQL (a throwaway cluster)
#   balanced    two instances on that PostgreSQL behind nginx (deploy/nginx.conf)
# For each it prints requests per second, the 99th percentile, and the CPU
# each process used while the load ran (seconds of CPU per second of load:
# 1.0 is one core busy). ask sends a small photo (320x240 of noise, about
# 48 KB; the size is printed), so the store's work weighs more than the
# upload's. Then (bloat) one instance on a fresh PostgreSQL database, answering
# through a stub engine, takes --bloat-seconds (60) of
# ask-new over 96 sessions (6 wrk threads of 16), and the size on disk of the
# tables that asks write against the size of their live rows.
# TARVEX_BENCH_PHASES ("sqlite postgresql bloat balanced") picks what runs.
# wrk runs on --wrk-cores (4-9), the stub engine on --engine-cores (10-11). Not
# part of CI: it takes a few minutes.
#
#   bench/server/stores.sh [--duration 10s] [--connections 64] [--threads 4] [--wrk-cores 4-9]
#                          [--engine-cores 10-11] [--bloat-seconds 60]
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
bloat_seconds=60
if [ "${1:-}" = --bloat-seconds ]; then
  bloat_seconds=$2
  shift 2
fi
read_load_options "$@"

need_tools wrk nginx convert openssl taskset psql
ulimit -n "$(ulimit -Hn)"

server_program

start_work stores

convert -size 320x240 xc:gray +noise Random -quality 85 "$work/photo.jpg"
make_pki "$work/pki"
pg_start "$work/pg"
pg_createdb "$work/pg" bench
pg_db=$(pg_url "$work/pg" bench)
sqlite_db=$work/bench.db
sqlite_key=$("$bin" admin add-company "Bench Co" --create --db "$sqlite_db" 2>/dev/null)
pg_key=$("$bin" admin add-company "Bench Co" --create --db "$pg_db" 2>/dev/null)

# Seconds of CPU (user and system) a process and its children have used.
cpu_seconds() {
  local pid total=0 ticks
  for pid in "$@"; do
    [ -r "/proc/$pid/stat" ] || continue
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat")
    total=$((total + ticks))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.2f", t / hz }'
}

postgres_pids() {
  local main
  main=$(head -1 "$work/pg/data/postmaster.pid" 2>/dev/null) || return 0
  echo "$main"
  ps -o pid= --ppid "$main" | tr -d ' '
}

run_wrk() {  # mode url key
  TARVEX_BENCH_KEY="$3" TARVEX_BENCH_PHOTO="$work/photo.jpg" wrk_run "$1" "$2" "$connections"
}

# measure NAME MODE URL KEY LABEL=PIDS...: one load run and each process's CPU.
measure() {
  local name=$1 mode=$2 url=$3 bench_key=$4 group before=() spent i=0 started ended result usage=""
  shift 4
  for group in "$@"; do
    # shellcheck disable=SC2086  # a group's pids are words
    before+=("$(cpu_seconds ${group#*=})")
  done
  started=$(date +%s.%N)
  result=$(run_wrk "$mode" "$url" "$bench_key")
  ended=$(date +%s.%N)
  for group in "$@"; do
    # shellcheck disable=SC2086
    spent=$(cpu_seconds ${group#*=})
    usage+=" cpu_${group%%=*}=$(awk -v a="${before[$i]}" -v b="$spent" -v s="$started" -v e="$ended" \
      'BEGIN { printf "%.2f", (b - a) / (e - s) }')"
    i=$((i + 1))
  done
  echo "$mode $name c=$connections: $result$usage"
}

echo "photo: $(stat -c %s "$work/photo.jpg") bytes; $connections connections, $duration each"

phases="${TARVEX_BENCH_PHASES:-sqlite postgresql bloat balanced}"
has_phase() { [[ " $phases " == *" $1 "* ]]; }

if has_phase sqlite; then
  start_instance "$bin" "$sqlite_db" "$work/pki" "$work/sqlite.log"
  pids+=("$instance_pid")
  for mode in check ask; do
    measure sqlite "$mode" "https://$instance_address" "$sqlite_key" "server=$instance_pid"
  done
  stop_all
fi

if has_phase postgresql; then
  start_instance "$bin" "$pg_db" "$work/pki" "$work/pg-1.log"
  pids+=("$instance_pid")
  for mode in check ask; do
    measure postgresql "$mode" "https://$instance_address" "$pg_key" "server=$instance_pid" \
      "postgres=$(postgres_pids | tr '\n' ' ')"
  done
  stop_all
fi

# Rows rewritten with every ask leave dead versions until vacuum: the tables
# asks write, on disk against their live rows, on a database of their own
# and with the stub engine, so the store's work sets the pace.
if has_phase bloat; then
  pg_createdb "$work/pg" bloat
  bloat_db=$(pg_url "$work/pg" bloat)
  bloat_key=$("$bin" admin add-company "Bench Co" --create --db "$bloat_db" 2>/dev/null)
  start_engine_stub "$work/engine"
  pids+=("$engine_pid")
  start_pinned_server "$bloat_db" "$work/pki/server.pem" "$work/pki/server.key" "$work/bloat.out" "$work/bloat.log"
  pids+=("$server_pid")
  convert -size 1220x1220 xc:gray +noise Random -quality 90 "$work/large.jpg"
  echo "ask-new postgresql, 96 sessions: $(TARVEX_BENCH_KEY="$bloat_key" TARVEX_BENCH_PHOTO="$work/large.jpg" \
    duration=${bloat_seconds}s wrk_run ask-new "$server_url" 64 6) with a $(stat -c %s "$work/large.jpg")-byte photo"
  for table in sessions images image_chunks session_exchanges; do
    psql -At -d "$bloat_db" -c "SELECT '$table: ' || pg_size_pretty(pg_total_relation_size('$table')) || ' on disk, ' ||
      pg_size_pretty(COALESCE((SELECT sum(pg_column_size(t.*)) FROM $table t), 0)) || ' live'"
  done
  psql -At -d "$bloat_db" -c "SELECT 'images vacuumed ' || vacuum_count || ' times, autovacuumed ' ||
    autovacuum_count || ' times' FROM pg_stat_user_tables WHERE relname = 'images'"
  stop_all
fi

has_phase balanced || exit 0
start_instance "$bin" "$pg_db" "$work/pki" "$work/pg-1.log"
pids+=("$instance_pid")
first_pid=$instance_pid first=$instance_address
start_instance "$bin" "$pg_db" "$work/pki" "$work/pg-2.log"
pids+=("$instance_pid")
second_pid=$instance_pid second=$instance_address
port=$(free_port)
start_balancer "$work" "$work/pki" "$port" "$first" "$second"
pids+=("$balancer_pid")
nginx_pids="$balancer_pid $(ps -o pid= --ppid "$balancer_pid" | tr '\n' ' ')"
for mode in check ask; do
  measure balanced "$mode" "https://127.0.0.1:$port" "$pg_key" "server1=$first_pid" "server2=$second_pid" \
    "postgres=$(postgres_pids | tr '\n' ' ')" "nginx=$nginx_pids"
done
