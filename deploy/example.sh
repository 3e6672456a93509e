#!/usr/bin/env bash
# The service on more than one instance, all on this machine: a throwaway
# PostgreSQL cluster, two tarvex-server instances sharing it, and nginx as
# the load balancer in front of them. Runs the desktop app's script
# (deploy/e2e.txt, or the file given) headless through the balancer, checks
# that both instances answered, and stops everything. Everything lives in a
# temporary folder that is deleted at the end (TARVEX_DEPLOY_KEEP=1 keeps it).
#
#   deploy/example.sh [SCRIPT]
#
# TARVEX_PRESET picks the build preset (release), TARVEX_DEPLOY_PORT the
# balancer's port (a free one when unset). TARVEX_SERVER_BIN and
# TARVEX_APP_BIN, both given, use those programs and build nothing.
set -euo pipefail
cd "$(dirname "$0")/.."
. deploy/common.sh

preset=${TARVEX_PRESET:-release}
script=${1:-deploy/e2e.txt}
build=build/$preset
say() { echo "deploy/example.sh: $*" >&2; }
fail() {
  say "$*"
  exit 1
}

server=${TARVEX_SERVER_BIN:-}
app=${TARVEX_APP_BIN:-}
if [ -z "$server" ] || [ -z "$app" ]; then
  scripts/setup >&2
  [ -f "$build/CMakeCache.txt" ] || cmake --preset "$preset" >&2
  cmake --build --preset "$preset" -j4 --target tarvex-server tarvex >&2
  server=$build/server/tarvex-server
  app=$build/apps/tarvex/tarvex
fi

work=$(mktemp -d /tmp/tarvex-deploy-XXXXXX)
# The cluster and nginx's workers run unprivileged: they may pass through.
chmod 711 "$work"
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  pg_stop "$work/pg"
  if [ "${TARVEX_DEPLOY_KEEP:-}" = 1 ]; then say "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

say "certificates for 127.0.0.1 in $work/pki"
make_pki "$work/pki"

say "PostgreSQL cluster in $work/pg"
pg_start "$work/pg" || fail "PostgreSQL did not start"
pg_createdb "$work/pg" tarvex
db=$(pg_url "$work/pg" tarvex)

say "the company \"Demo Plant\" and its machines"
"$server" admin add-company "Demo Plant" --create --history on --db "$db" 2>/dev/null >"$work/app-key"
"$server" admin add-machine "Demo Plant" "Press 4" --db "$db" >/dev/null
"$server" admin add-machine "Demo Plant" "Conveyor 2" --db "$db" >/dev/null

start_instance "$server" "$db" "$work/pki" "$work/instance-1.log" || fail "instance 1 did not start"
pids+=("$instance_pid")
first=$instance_address
start_instance "$server" "$db" "$work/pki" "$work/instance-2.log" || fail "instance 2 did not start"
pids+=("$instance_pid")
second=$instance_address
say "instances on $first and $second"
for address in "$first" "$second"; do
  curl -sf --cacert "$work/pki/ca.pem" "https://$address/healthz" >/dev/null || fail "$address/healthz is not 200"
done

port=${TARVEX_DEPLOY_PORT:-$(free_port)}
start_balancer "$work" "$work/pki" "$port" "$first" "$second" || fail "nginx did not start"
pids+=("$balancer_pid")
url=https://127.0.0.1:$port
say "load balancer on $url"
curl -sf --cacert "$work/pki/ca.pem" "$url/healthz" >/dev/null || fail "the balancer's /healthz is not 200"

say "running $script through the balancer"
"$app" --headless --script "$script" --server-url "$url" --app-key-file "$work/app-key" \
  --ca-file "$work/pki/ca.pem" --data-dir "$work/app" >"$work/app.out" 2>&1 || {
  cat "$work/app.out" >&2
  fail "the app's script failed"
}

asks() { grep -c 'POST /api/ask' "$work/instance-$1.log" || true; }
say "asks answered: instance 1: $(asks 1), instance 2: $(asks 2)"
if [ "$(asks 1)" -eq 0 ] || [ "$(asks 2)" -eq 0 ]; then fail "the balancer did not use both instances"; fi
saved=$("$server" admin show-history "Demo Plant" "Press 4" --db "$db" | head -1)
say "history: $saved"
case $saved in *items=0*) fail "nothing was saved to the machine's history" ;; esac
say "done: both instances answered one session through the balancer"
