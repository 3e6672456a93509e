#!/usr/bin/env bash
# What an ask costs as a company's history grows. For each store (SQLite, and
# PostgreSQL in a throwaway cluster) and each size (0, 100k and 1M stored
# exchanges under one machine, made straight in the store with SQL: a tenth of
# them with a 20 KB image, the rest text), it starts the service on a fresh
# store and measures, with wrk over HTTPS on one connection, an ask with a new
# 1 MB photo and a text-only ask, both saved to that machine's history; text
# asks at 64 connections; and the time `admin show-history` takes to print
# the machine's whole history. At the end, the disk's own rate for durable
# 1 MB writes. Each figure is the median of --runs runs (3), the sizes taking
# turns; the service runs on --server-cores (0-3), wrk on --wrk-cores (4-9),
# the engine stub on --engine-cores (10-11). Not part of CI: it takes several
# minutes.
#
#   bench/server/growth.sh [--duration 5s] [--runs 3] [--server-cores 0-3] [--wrk-cores 4-9]
#                          [--engine-cores 10-11]
#   TARVEX_BENCH_SIZES="0 100000 1000000" and TARVEX_BENCH_STORES="sqlite postgresql" pick what runs.
#   TARVEX_BENCH_ENGINE=offline answers with the offline guide instead of the
#   engine stub: its asks also recall from the machine's history (and read
#   the photo's text, which costs the same at every size).
#
# TARVEX_SERVER_BIN picks the program (default: the release build, which is
# built when missing).
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/server/common.sh
. deploy/common.sh

duration=5s
connections=64
wrk_threads=4
read_load_options "$@"
sizes="${TARVEX_BENCH_SIZES:-0 100000 1000000}"
stores="${TARVEX_BENCH_STORES:-sqlite postgresql}"

need_tools wrk nginx convert openssl taskset sqlite3 psql perl
ulimit -n "$(ulimit -Hn)"
server_program

work=$(mktemp -d /tmp/tarvex-growth-XXXXXX)
chmod 711 "$work"
server_pid=""
engine_pid=""
stop_server() {
  if [ -n "$server_pid" ]; then kill "$server_pid" 2>/dev/null || true; wait "$server_pid" 2>/dev/null || true; fi
  server_pid=""
}
pg_started=""
cleanup() {
  stop_server
  [ -z "$pg_started" ] || pg_stop "$work/pg"
  if [ -n "$engine_pid" ]; then kill "$engine_pid" 2>/dev/null || true; wait "$engine_pid" 2>/dev/null || true; fi
  [ -z "${TARVEX_BENCH_KEEP_LOG:-}" ] || cp "$work/server.log" "$TARVEX_BENCH_KEEP_LOG"
  rm -rf "$work"
}
trap cleanup EXIT

convert -size 1220x1220 xc:gray +noise Random -quality 90 "$work/photo.jpg"
make_pki "$work/pki"
start_engine_stub "$work/engine"
export TARVEX_BENCH_PHOTO="$work/photo.jpg" TARVEX_BENCH_MACHINE=1
echo "photo: $(stat -c %s "$work/photo.jpg") bytes; service on cores $server_cores, wrk on $wrk_cores;" \
  "median of $runs runs of $duration"

# The SQL that fills a fresh store: SIZE exchanges under machine 1, every
# tenth with the one 20 KB image, and the running totals to match.
fill_sql() {  # store size
  local size=$2 numbers image
  if [ "$1" = sqlite ]; then
    numbers="WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < $size)"
    image="randomblob(20000)"
  else
    numbers="WITH n(i) AS (SELECT generate_series(1, $size))"
    image="decode(repeat('ab', 20000), 'hex')"
  fi
  cat <<SQL
INSERT INTO images (name, hash, bytes, data) VALUES ('fill', 'x', 20000, $image);
$numbers INSERT INTO history_items (machine_id, session_id, created_utc, question, reply, image_id)
  SELECT 1, 'fill-' || i, 1766000000 + i, 'The motor hums but will not start, what should I check first? ' || i,
         'Check the fuse F3, then the contactor K1 coil voltage, then the motor windings.',
         CASE WHEN i % 10 = 0 THEN (SELECT id FROM images WHERE name = 'fill') END FROM n;
UPDATE machines SET items = $size;
UPDATE companies SET history_image_bytes = $((size / 10 * 20000));
SQL
}

fresh_store() {  # store size: sets db and key
  if [ "$1" = sqlite ]; then
    db="$work/growth-$2.db"
  else
    if [ -z "$pg_started" ]; then
      pg_start "$work/pg"
      pg_started=1
    fi
    pg_createdb "$work/pg" "growth$2"
    db=$(pg_url "$work/pg" "growth$2")
  fi
  key=$("$bin" admin add-company "Bench Co" --create --history on --db "$db" 2>/dev/null)
  "$bin" admin add-machine "Bench Co" "Press" --db "$db" >/dev/null
  if [ "$2" -gt 0 ]; then
    if [ "$1" = sqlite ]; then
      # No ANALYZE: the service plans without statistics and forgets any
      # it finds at start.
      fill_sql sqlite "$2" | sqlite3 "$db"
    else
      fill_sql postgresql "$2" | psql -q -v ON_ERROR_STOP=1 -d "$db"
      # The fill's pages are written out now, not during a later measurement.
      psql -q -d "$db" -c "VACUUM ANALYZE" -c "CHECKPOINT"
    fi
  fi
  export TARVEX_BENCH_KEY="$key"
}

# A quota far above the fill (1M exchanges hold 2 GB of images, near the
# default's 2 GiB), so every photo is saved to history at every size: over
# the quota an ask leaves its image out and costs less.
start_server() {
  local engine=()
  [ "${TARVEX_BENCH_ENGINE:-}" != offline ] || engine=(--engine offline)
  start_pinned_server "$db" "$work/pki/server.pem" "$work/pki/server.key" "$work/server.out" "$work/server.log" \
    --history-quota $((1 << 40)) "${engine[@]}"
  # The recount of the running totals at start reads the whole history.
  sleep 3
}

# The median of the figures in FILE, then each run's: 4.10 (4.10,3.98,4.52).
median_and_runs() { echo "$(median <"$1") ($(paste -sd, "$1"))"; }

show_history_s() {
  local started ended i
  for i in $(seq "$runs"); do
    started=$(date +%s.%N)
    "$bin" admin show-history "Bench Co" "Press" --db "$db" >/dev/null
    ended=$(date +%s.%N)
    awk -v s="$started" -v e="$ended" 'BEGIN { printf "%.3f\n", e - s }'
  done | median
}

drop_store() {  # store size
  if [ "$1" = sqlite ]; then
    rm -rf "$work/growth-$2.db" "$work/growth-$2.db"-*
  else
    "$(pg_bin)/dropdb" -h "$work/pg" -U tarvex "growth$2"
  fi
}

# Runs take turns between the sizes (0, 1M, 0, 1M, ...), so a host whose
# speed drifts over minutes weighs on every size alike, and each run starts
# from a fresh store: what earlier runs saved (a thousand photos a run) is
# not in the next one's figures, nor on its disk.
for store in $stores; do
  for run in $(seq "$runs"); do
    for size in $sizes; do
      fresh_store "$store" "$size"
      start_server
      field p50_ms "$(wrk_run ask-new "$server_url" 1 1)" >>"$work/$store-$size.photo"
      field p50_ms "$(wrk_run ask-text "$server_url" 1 1)" >>"$work/$store-$size.text"
      field requests/s "$(wrk_run ask-text "$server_url" "$connections" "$wrk_threads")" >>"$work/$store-$size.rate"
      stop_server
      [ "$run" -lt "$runs" ] || show_history_s >"$work/$store-$size.show"
      drop_store "$store" "$size"
    done
  done
  for size in $sizes; do
    echo "$store exchanges=$size: photo_ask_p50_ms=$(median_and_runs "$work/$store-$size.photo")" \
      "text_ask_p50_ms=$(median_and_runs "$work/$store-$size.text")" \
      "text_asks_per_s_at_c${connections}=$(median_and_runs "$work/$store-$size.rate")" \
      "show_history_s=$(cat "$work/$store-$size.show")"
  done
done

echo "disk, durable 1 MB writes: one writer $(durable_write_rate "$work" 1) MB/s," \
  "eight writers $(durable_write_rate "$work" 8) MB/s"
