# Sourced by the server benchmarks, from the repository's top folder: their
# common options, the tools they need, and the program under test.

# Medians of three runs; the service and nginx on the first four cores, wrk
# on the next six, the engine stub on two more: the answer engine is a remote
# service in use, so its work is not the service's to pay for.
runs=3
server_cores=0-3
nginx_cores=0-3
wrk_cores=4-9
engine_cores=10-11

# --duration, --connections, --threads, --runs and the cores over the
# defaults already set in duration, connections, wrk_threads and the above.
read_load_options() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --duration) duration="$2"; shift ;;
      --connections) connections="$2"; shift ;;
      --threads) wrk_threads="$2"; shift ;;
      --runs) runs="$2"; shift ;;
      --server-cores) server_cores="$2"; shift ;;
      --nginx-cores) nginx_cores="$2"; shift ;;
      --wrk-cores) wrk_cores="$2"; shift ;;
      --engine-cores) engine_cores="$2"; shift ;;
      --logs) logs="$2"; shift ;;
      --engine-tls) engine_tls=1 ;;
      *) echo "unknown option $1" >&2; exit 2 ;;
    esac
    shift
  done
}

need_tools() {
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "needs $tool (scripts/setup installs it)" >&2; exit 2; }
  done
}

# TARVEX_SERVER_BIN, or the release build, built when missing.
server_program() {
  bin="${TARVEX_SERVER_BIN:-build/release/server/tarvex-server}"
  if [ ! -x "$bin" ]; then
    cmake --preset release >/dev/null
    cmake --build --preset release -j6 --target tarvex-server
  fi
}

# An answer engine that costs next to nothing, so the service's own work is
# what is measured (the offline guide reads every photo, which takes it up
# to two seconds for the benchmark's photo of noise): nginx on the engine
# cores answering every chat completion with the same answer, in plain HTTP
# on loopback, or over TLS with start_engine_stub DIR CERT KEY, as a remote
# engine must be reached (the service then trusts CERT for it). Sets
# engine_pid, engine_url and engine_ca.
start_engine_stub() {
  local dir=$1 cert=${2:-} key=${3:-} port listen scheme=http
  port=$(free_port)
  listen="listen 127.0.0.1:$port;"
  engine_ca=""
  if [ -n "$cert" ]; then
    listen="listen 127.0.0.1:$port ssl; ssl_certificate $cert; ssl_certificate_key $key;"
    scheme=https
    engine_ca=$cert
  fi
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
worker_processes $(core_count "$engine_cores");
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  server {
    $listen
    keepalive_requests 1000000;
    location = /v1/chat/completions {
      client_max_body_size 20m;
      client_body_buffer_size 20m;
      default_type application/json;
      return 200 '{"choices":[{"message":{"content":"{\\\\"reply\\\\":\\\\"Check the fuse F3.\\\\",\\\\"marks\\\\":[]}"}}]}';
    }
  }
}
CONF
  taskset -c "$engine_cores" nginx -c "$dir/nginx.conf" -p "$dir" -g 'daemon off;' &
  engine_pid=$!
  engine_url="$scheme://127.0.0.1:$port/v1/chat/completions"
  for _ in $(seq 100); do
    port_in_use "$port" && return 0
    sleep 0.05
  done
  return 1
}

# Starts the program under test on the service's cores, one network thread
# a core, on a port of its own choosing, answering through the engine stub;
# sets server_pid and server_url. start_pinned_server DB CERT KEY OUT LOG
# [OPTION...]: OUT gets what it prints, LOG has its request log appended, the
# OPTIONs go to the service.
start_pinned_server() {
  local db=$1 cert=$2 key=$3 out=$4 log=$5
  shift 5
  : >"$out"
  local trust=()
  [ -n "${engine_ca:-}" ] && trust=(--engine-ca-file "$engine_ca")
  taskset -c "$server_cores" "$bin" --listen 127.0.0.1:0 --io-threads "$(core_count "$server_cores")" --db "$db" \
    --tls-cert "$cert" --tls-key "$key" --engine openai --engine-url "$engine_url" --engine-model bench \
    "${trust[@]}" "$@" \
    >"$out" 2>>"$log" &
  server_pid=$!
  for _ in $(seq 1 300); do
    grep -q listening "$out" 2>/dev/null && break
    sleep 0.05
  done
  server_url="$(grep -o "https://[0-9.:]*" "$out")"
}

# The number of cores in a list such as "0-3" or "0,2,4-6".
core_count() {
  echo "$1" | tr ',' '\n' | awk -F- '{ n += (NF == 2 ? $2 - $1 + 1 : 1) } END { print n }'
}

# The median of the numbers on standard input, one a line.
median() {
  sort -g | awk '{ v[NR] = $1 } END { if (NR == 0) print "-"; else if (NR % 2) print v[(NR + 1) / 2];
                   else printf "%.2f\n", (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}

# CPU seconds a process and its children (nginx's workers) have used so far.
cpu_seconds() {  # pid
  local pid total=0 ticks
  for pid in "$1" $(pgrep -P "$1" || true); do
    ticks=$(awk '{ print $14 + $15 }' "/proc/$pid/stat" 2>/dev/null || echo 0)
    total=$((total + ticks))
  done
  awk -v t="$total" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", t / hz }'
}

# The value of NAME=VALUE in a line of such fields.
field() { echo "$2" | tr ' ' '\n' | sed -n "s|^$1=||p"; }

# One wrk run pinned to the wrk cores: the RESULT line of load.lua.
# wrk_run MODE URL CONNECTIONS [THREADS]; TARVEX_BENCH_* set by the caller.
wrk_run() {
  TARVEX_BENCH_MODE=$1 taskset -c "$wrk_cores" wrk -t "${4:-$wrk_threads}" -c "$3" -d "$duration" --timeout 10s \
    --latency -s bench/server/load.lua "$2" | grep '^RESULT' | sed "s/^RESULT //"
}

# The disk's own rate for 1 MB writes each made durable (O_DSYNC, as
# fdatasync after each), in MB/s, from one writer and from eight at once,
# in the folder given: the ceiling for photos written once each.
durable_write_rate() {
  local dir=$1 writers=$2 i started ended
  head -c 256M /dev/urandom >"$dir/random.bin"
  started=$(date +%s.%N)
  for i in $(seq "$writers"); do
    dd if="$dir/random.bin" of="$dir/durable.$i" bs=1M count=$((256 / writers)) oflag=dsync status=none &
  done
  wait
  ended=$(date +%s.%N)
  rm -f "$dir"/durable.* "$dir/random.bin"
  awk -v s="$started" -v e="$ended" 'BEGIN { printf "%.0f", 256 / (e - s) }'
}

# A folder of its own for the run (work), the background processes started
# (pids, ended by stop_all), and a cleanup on exit that ends them, stops the
# PostgreSQL cluster in $work/pg and removes the folder. The cluster and
# nginx's workers run unprivileged: they may pass through.
start_work() {
  work=$(mktemp -d "/tmp/tarvex-$1-XXXXXX")
  chmod 711 "$work"
  pids=()
  trap cleanup EXIT
}

stop_all() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pids=()
}

cleanup() {
  stop_all
  pg_stop "$work/pg"
  rm -rf "$work"
}
