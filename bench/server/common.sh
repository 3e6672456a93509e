# Sourced by the server benchmarks, from the repository's top folder: their
# common options, the tools they need, and the program under test.

# --duration, --connections and --threads over the defaults already set in
# duration, connections and wrk_threads.
read_load_options() {
  while [ $# -gt 0 ]; do
    case "$1" in
      --duration) duration="$2"; shift ;;
      --connections) connections="$2"; shift ;;
      --threads) wrk_threads="$2"; shift ;;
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
