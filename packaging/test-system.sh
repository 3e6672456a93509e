#!/usr/bin/env bash
# The server package as an operator installs it, in a throwaway Debian 12
# root made with mmdebstrap: installed with --no-install-recommends, then
# PostgreSQL set up by the README's steps ("PostgreSQL under the unit"), the
# service started as its unit starts it (the user tarvex, the unit's
# environment and settings file), admin run as root, a question answered,
# and a backup and restore by the README's steps, after which the company's
# key and history are still there.
#
# The steps run in a chroot: systemd-nspawn cannot boot a root on the
# machines this was written on (a sandbox without the privileges), so the
# unit's sandbox itself is not exercised here; the package test checks the
# unit with systemd-analyze. It downloads about 150 MB from Debian's archive and takes a few
# minutes: it is not part of CI.
#
#   packaging/test-system.sh SERVER_DEB
set -euo pipefail
deb=$(realpath "$1")
work=$(mktemp -d /tmp/tarvex-system-XXXXXX)
root=$work/root
mounted=()
cleanup() {
  for ((i = ${#mounted[@]} - 1; i >= 0; i--)); do umount -l "${mounted[i]}" 2>/dev/null || true; done
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  [ ! -f "$work/service.log" ] || tail -n 20 "$work/service.log" >&2
  exit 1
}
step() { echo "== $*"; }
in_root() { chroot "$root" "$@"; }

step "making a Debian 12 root"
mmdebstrap --quiet --variant=apt --include=systemd,systemd-sysv,dbus,postgresql,ca-certificates,curl,openssl,procps \
  bookworm "$root" http://deb.debian.org/debian >"$work/mmdebstrap.log" 2>&1 || {
  tail -n 20 "$work/mmdebstrap.log" >&2
  fail "mmdebstrap"
}
for fs in proc sys dev; do
  mount --rbind "/$fs" "$root/$fs" 2>/dev/null || mount -t "$fs" "$fs" "$root/$fs" 2>/dev/null || true
  mounted+=("$root/$fs")
done
cp "$deb" "$root/tmp/tarvex-server.deb"

step "installing the package without what its dependencies only recommend"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true
in_root apt-get update -q >"$work/update.log" 2>&1 || fail "apt-get update in the root: $(tail -n 5 "$work/update.log")"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends /tmp/tarvex-server.deb \
  >"$work/install.log" 2>&1 || {
  tail -n 30 "$work/install.log" >&2
  fail "apt-get install of the package"
}
in_root getent passwd tarvex >/dev/null || fail "the package made no user tarvex"
if in_root dpkg-query -W -f='${Status}' libx11-6 2>/dev/null | grep -q installed; then
  fail "the server brought a display stack (libx11-6)"
fi

# The steps below start the service as its unit would; a booted root
# (systemd-nspawn -b) would have systemctl do it, which this machine cannot
# check: say which of the two ran.
if systemd-nspawn --quiet -D "$root" --register=no true >/dev/null 2>&1; then
  echo "systemd-nspawn could run the root, but the booted steps are not written: the chroot's run"
else
  echo "systemd-nspawn cannot run here: the unit's steps run in a chroot, the service started as the unit would"
fi

step "PostgreSQL by the README's steps"
cluster=$(in_root sh -c 'ls /etc/postgresql' | head -1)
in_root install -d -o postgres -g postgres -m 2775 /run/postgresql
# Its socket only: the root shares this machine's network.
echo "listen_addresses = ''" >>"$root/etc/postgresql/$cluster/main/postgresql.conf"
in_root pg_ctlcluster "$cluster" main start || fail "the root's PostgreSQL would not start"
in_root runuser -u postgres -- createuser tarvex
in_root runuser -u postgres -- createdb --owner=tarvex tarvex
sed -i 's|^TARVEX_SERVER_DB=.*|TARVEX_SERVER_DB=postgresql:///tarvex?host=/run/postgresql|' "$root/etc/tarvex/tarvex-server.env"
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
sed -i "s|^TARVEX_SERVER_LISTEN=.*|TARVEX_SERVER_LISTEN=127.0.0.1:$port|" "$root/etc/tarvex/tarvex-server.env"

step "a certificate and key as the README installs them"
in_root openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout /tmp/server.key \
  -out /tmp/server.pem -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1
in_root install -m 644 /tmp/server.pem /etc/tarvex/tls-cert.pem
in_root install -m 640 -g tarvex /tmp/server.key /etc/tarvex/tls-key.pem

unit=$root/usr/lib/systemd/system/tarvex-server.service
# The unit's own environment, then its settings file, as systemd gives them.
unit_env=$(sed -n 's/^Environment=//p' "$unit" | tr ' ' '\n')
start_service() {
  # shellcheck disable=SC2046,SC2086
  chroot "$root" runuser -u tarvex -- env -i PATH=/usr/bin:/bin $unit_env \
    $(grep -E '^[A-Z_]+=' "$root/etc/tarvex/tarvex-server.env") /usr/bin/tarvex-server \
    >>"$work/service.log" 2>&1 &
  service=$!
  for _ in $(seq 100); do
    curl -sk --max-time 1 https://127.0.0.1:$port/healthz >/dev/null 2>&1 && return 0
    sleep 0.1
  done
  fail "the service did not answer /healthz"
}
stop_service() {
  # runuser passes the stop on and returns once the service has exited.
  kill "$service" && wait "$service" || true
}

step "the service as its unit runs it, and admin as root"
start_service
key=$(in_root tarvex-server admin add-company "Acme" --history on 2>"$work/admin.err") ||
  fail "admin add-company as root: $(cat "$work/admin.err")"
in_root tarvex-server admin add-machine Acme "Press 4" >/dev/null || fail "admin add-machine"
owner=$(in_root runuser -u postgres -- psql -tA -d tarvex -c "SELECT tableowner FROM pg_tables WHERE tablename = 'images'")
[ "$owner" = tarvex ] || fail "the schema belongs to $owner, not tarvex"
machine=$(in_root tarvex-server admin list | sed -n 's/^\tmachine \([0-9]*\)\tPress 4.*/\1/p')
ask() {
  curl -sk --max-time 30 -o "$work/answer.json" -w '%{http_code}' https://127.0.0.1:$port/api/ask \
    -H "X-App-Key: $key" -H "X-App-Version: 1.0.0" -H "X-App-Edition: commercial" -H "X-Device-Id: system-test" \
    -F sessionId=00112233445566778899aabbccddee01 -F "text=$1" -F "historyMachineId=$machine"
}
[ "$(ask "the motor will not start")" = 200 ] || fail "the question: $(cat "$work/answer.json")"
[ "$(curl -sk https://127.0.0.1:$port/healthz)" = '{"status":"ok"}' ] || fail "/healthz"

step "backup and restore by the README's steps"
in_root install -d -o tarvex /var/backups/tarvex
in_root runuser -u tarvex -- pg_dump --format=custom --file=/var/backups/tarvex/tarvex.dump tarvex
stop_service
in_root runuser -u postgres -- dropdb tarvex
in_root runuser -u postgres -- createdb --owner=tarvex tarvex
in_root runuser -u tarvex -- pg_restore --no-owner --dbname=tarvex /var/backups/tarvex/tarvex.dump
start_service
history=$(in_root tarvex-server admin show-history Acme "Press 4") || fail "show-history after the restore"
grep -q "question=the motor will not start" <<<"$history" || fail "the history after the restore: $history"
[ "$(ask "it still hums")" = 200 ] || fail "a question after the restore: $(cat "$work/answer.json")"
stop_service
in_root pg_ctlcluster "$cluster" main stop
echo "system test passed (chroot: the unit's user, environment and settings; PostgreSQL by the README's steps)"
