#!/usr/bin/env bash
# The service under attack while a legitimate client of another company
# asks a question and checks its key in turn: for each attack, that
# client's ask and check latencies (p50, p99, worst), its failures, the
# service's peak memory and the disk its store and upload spool took, and
# the acknowledged questions missing from the store. The attacks:
#   trickle     16 uploads of 2 MiB at 20 KB/s, just above the minimum pace
#   bombs       32 clients asking with a 600-byte progressive JPEG that
#               claims 10000 x 10000
#   disk        40 clients uploading 12 MB photos as fast as they go, each
#               in a new session
#   slots       connections that send 3 bytes and wait, up to 3000 at once
#   wrong-keys  16 clients checking made-up keys as fast as they go
# The attackers come from 127.0.0.2, the legitimate client from 127.0.0.1.
# The service answers with the offline guide (it decodes the photos); the
# legitimate questions carry no photo, as the guide's reading of one takes
# up to two seconds by itself. Not part of CI: it takes about two minutes.
#
#   bench/server/hostile.sh [--seconds 15] [-- SERVICE OPTION...]
#
# TARVEX_SERVER_BIN picks the program (default: the release build, which is
# built when missing); TARVEX_BENCH_ATTACKS names the attacks to run (all).
set -euo pipefail
cd "$(dirname "$0")/../.."
. bench/server/common.sh
. deploy/common.sh

seconds=15
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: bench/server/hostile.sh [--seconds N] [-- SERVICE OPTION...]" >&2; exit 2 ;;
  esac
done

need_tools python3 openssl
ulimit -n "$(ulimit -Hn)"
server_program
start_work hostile

make_pki "$work/pki"
mkdir -p "$work/store" "$work/tmp"
db=$work/store/tarvex.db
legit_key=$("$bin" admin add-company "Legit Co" --create --db "$db" 2>/dev/null)
attacker_key=$("$bin" admin add-company "Mallory Co" --create --db "$db" 2>/dev/null)

: >"$work/out"
TMPDIR=$work/tmp "$bin" --listen 127.0.0.1:0 --db "$db" --tls-cert "$work/pki/server.pem" \
  --tls-key "$work/pki/server.key" --engine offline "$@" >"$work/out" 2>"$work/log" &
server_pid=$!
pids+=("$server_pid")
for _ in $(seq 1 300); do
  grep -q listening "$work/out" 2>/dev/null && break
  sleep 0.05
done
server_url="$(grep -o "https://[0-9.:]*" "$work/out")"
echo "service $server_url, $seconds s per attack; six other jobs may share this machine"

python3 bench/server/hostile.py "$server_url" "$db" "$server_pid" "$work" "$legit_key" "$attacker_key" "$seconds"
echo "service's peak memory over the whole run: $(awk '/VmHWM/ { printf "%.0f MB", $2 / 1024 }' "/proc/$server_pid/status")"
grep -E "refused|cannot|full" "$work/log" | sort | uniq -c | sort -rn | head -5 || true
