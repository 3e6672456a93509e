#!/usr/bin/env bash
# The operator's steps and what the unit promises, run by a unit of its own
# inside the throwaway root that packaging/test-system.sh boots, with
# systemd as PID 1; the root powers off once they are done. It writes what
# it saw to standard output and its exit status to /root/checks.rc.
#
#   system-checks.sh SERVER_DEB PORT
set -euo pipefail
deb=$1
port=$2
url=https://127.0.0.1:$port
work=/root/checks
mkdir -p "$work"
trap 'echo $? >/root/checks.rc' EXIT
fail() {
  echo "FAIL: $*"
  journalctl -b -u tarvex-server -n 20 --no-pager || true
  exit 1
}
step() { echo "== $*"; }
main_pid() { systemctl show -p MainPID --value tarvex-server; }
# A moment to read the journal from, to the microsecond; the unit's lines
# since one.
now() { date '+%Y-%m-%d %H:%M:%S.%6N'; }
journal_since() { journalctl -b -u tarvex-server --since "$1" --no-pager -o cat "${@:2}"; }
healthy() { curl -sk --max-time 2 "$url/healthz" 2>/dev/null | grep -q '"status":"ok"'; }
await_health() {
  for _ in $(seq 100); do healthy && return 0; sleep 0.1; done
  fail "the service did not answer /healthz"
}
served_fingerprint() {
  openssl s_client -connect "127.0.0.1:$port" </dev/null 2>/dev/null | openssl x509 -noout -fingerprint -sha256
}

step "booted: PID 1 is $(cat /proc/1/comm), the system $(systemctl is-system-running || true)"
[ "$(cat /proc/1/comm)" = systemd ] || fail "PID 1 is not systemd"

step "the package installed with --no-install-recommends"
apt-get update -q >"$work/update.log" 2>&1 || fail "apt-get update: $(tail -n 5 "$work/update.log")"
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$deb" >"$work/install.log" 2>&1 || {
  tail -n 30 "$work/install.log"
  fail "apt-get install of the package"
}
getent passwd tarvex >/dev/null || fail "the package made no user tarvex"
# Started by the operator once the certificate is in place, not by the install.
[ "$(systemctl is-enabled tarvex-server || true)" = disabled ] ||
  fail "the install left the unit $(systemctl is-enabled tarvex-server)"
if dpkg-query -W -f='${Status}' libx11-6 2>/dev/null | grep -q installed; then
  fail "the server brought a display stack (libx11-6)"
fi

step "PostgreSQL by the README's steps, a certificate and key as it installs them"
for _ in $(seq 100); do pg_isready -q && break; sleep 0.2; done
pg_isready -q || fail "the root's PostgreSQL is not running"
runuser -u postgres -- createuser tarvex
runuser -u postgres -- createdb --owner=tarvex tarvex
env_file=/etc/tarvex/tarvex-server.env
sed -i 's|^TARVEX_SERVER_DB=.*|TARVEX_SERVER_DB=postgresql:///tarvex?host=/run/postgresql|' "$env_file"
sed -i "s|^TARVEX_SERVER_LISTEN=.*|TARVEX_SERVER_LISTEN=127.0.0.1:$port|" "$env_file"
new_pair() {
  openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout "$work/server.key" \
    -out "$work/server.pem" -days 2 -subj /CN=localhost -addext subjectAltName=IP:127.0.0.1 >/dev/null 2>&1
  install -m 644 "$work/server.pem" /etc/tarvex/tls-cert.pem
  install -m 640 -g tarvex "$work/server.key" /etc/tarvex/tls-key.pem
}
new_pair
systemctl enable --now tarvex-server || fail "systemctl enable --now tarvex-server"
await_health
key=$(tarvex-server admin add-company "Acme" --history on 2>"$work/admin.err") ||
  fail "admin add-company as root: $(cat "$work/admin.err")"
tarvex-server admin add-machine Acme "Press 4" >/dev/null || fail "admin add-machine"
owner=$(runuser -u postgres -- psql -tA -d tarvex -c "SELECT tableowner FROM pg_tables WHERE tablename = 'images'")
[ "$owner" = tarvex ] || fail "the schema belongs to $owner, not tarvex"
machine=$(tarvex-server admin list | sed -n 's/^\tmachine \([0-9]*\)\tPress 4.*/\1/p')
ask() {
  curl -sk --max-time 30 -o "$work/answer.json" -w '%{http_code}' "$url/api/ask" \
    -H "X-App-Key: $key" -H "X-App-Version: 1.0.0" -H "X-App-Edition: commercial" -H "X-Device-Id: system-test" \
    -F sessionId=00112233445566778899aabbccddee01 -F "text=$1" -F "historyMachineId=$machine"
}
[ "$(ask "the motor will not start")" = 200 ] || fail "the question: $(cat "$work/answer.json")"
[ "$(curl -sk "$url/healthz")" = '{"status":"ok"}' ] || fail "/healthz"
echo "the service answers a question and /healthz on PostgreSQL, its schema owned by tarvex"

step "the unit's sandbox, as the running service has it"
pid=$(main_pid)
[ "$(ps -o user= -p "$pid")" = tarvex ] || fail "the service runs as $(ps -o user= -p "$pid")"
status=/proc/$pid/status
grep -q '^NoNewPrivs:[[:space:]]*1' "$status" || fail "new privileges allowed"
grep -q '^Seccomp:[[:space:]]*2' "$status" || fail "no system call filter"
grep -q '^CapEff:[[:space:]]*0000000000000000' "$status" || fail "capabilities: $(grep CapEff "$status")"
awk '$5 == "/" { print $6 }' "/proc/$pid/mountinfo" | grep -q '^ro' || fail "/ is writable to the service"
exposure=$(systemd-analyze security tarvex-server.service --no-pager | sed -n 's/.*Overall exposure level for tarvex-server.service: \([0-9.]*\).*/\1/p')
awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || fail "systemd-analyze security rates it '$exposure'"
echo "as tarvex, no new privileges, a seccomp filter, no capabilities, / read-only; exposure $exposure"

step "setpriority under the unit's filter"
# The request threads (64 by default) run 5 below the network threads.
lowered=$(ps -L -o nice= -p "$pid" | awk '$1 == 5' | wc -l)
[ "$lowered" -ge 64 ] || fail "$lowered threads lowered their priority"
journal_since "$(date -d @0 "+%Y-%m-%d %H:%M:%S")" | grep -q "keep the network threads' priority" && fail "the service says setpriority failed"
# The check sees a filter that forbids the call: the service says so, as a warning.
mkdir -p /etc/systemd/system/tarvex-server.service.d
printf '[Service]\nSystemCallFilter=~setpriority\n' >/etc/systemd/system/tarvex-server.service.d/forbid.conf
systemctl daemon-reload
mark=$(now)
systemctl restart tarvex-server
await_health
journal_since "$mark" -p warning | grep -q "keep the network threads' priority (setpriority: Operation not permitted)" ||
  fail "a forbidden setpriority went unsaid"
rm -r /etc/systemd/system/tarvex-server.service.d
systemctl daemon-reload
systemctl restart tarvex-server
await_health
echo "$lowered threads at nice 5; with setpriority filtered out the journal warns"

step "systemctl reload: a renewed certificate, and a setting, while questions are asked"
rm -f "$work/codes" "$work/stop"
asking() {
  while [ ! -e "$work/stop" ]; do
    ask "the motor will not start" >>"$work/codes"
    echo >>"$work/codes"
  done
}
asking &
asker=$!
sleep 1
reloads=3
for _ in $(seq $reloads); do
  before=$(served_fingerprint)
  new_pair
  mark=$(now)
  systemctl reload tarvex-server || fail "systemctl reload"
  for _ in $(seq 50); do [ "$(served_fingerprint)" != "$before" ] && break; sleep 0.1; done
  [ "$(served_fingerprint)" != "$before" ] || fail "the reload kept the old certificate"
  [ "$(served_fingerprint)" = "$(openssl x509 -noout -fingerprint -sha256 -in /etc/tarvex/tls-cert.pem)" ] ||
    fail "the service serves neither the old nor the new certificate"
  sleep 0.5
done
journal_since "$mark" | grep -q "reloaded: the TLS certificate and key were read again" || fail "no reload line"
touch "$work/stop"
wait "$asker"
asked=$(grep -c . "$work/codes")
refused=$(grep -vc '^200$' "$work/codes" || true)
[ "$refused" = 0 ] || fail "$refused of $asked questions refused across the reloads: $(sort "$work/codes" | uniq -c)"
[ "$asked" -ge 10 ] || fail "only $asked questions across the reloads"
echo TARVEX_SERVER_MAX_TEXT=10 >>"$env_file"
systemctl reload tarvex-server
sleep 0.5
[ "$(ask "the motor will not start")" = 400 ] || fail "TARVEX_SERVER_MAX_TEXT not taken by the reload"
sed -i '/^TARVEX_SERVER_MAX_TEXT=/d' "$env_file"
systemctl reload tarvex-server
[ "$(systemctl show -p NRestarts --value tarvex-server)" = 0 ] || fail "the service restarted"
echo "$asked questions across $reloads certificate reloads and one of a setting, none refused; the text limit taken"

step "a fatal start error: its priority in the journal, and no restart after exit 2"
mv /etc/tarvex/tls-cert.pem "$work/kept.pem"
systemctl stop tarvex-server
mark=$(now)
systemctl start tarvex-server 2>/dev/null && fail "the service started without its certificate"
sleep 5  # past RestartSec=2: a restart would have come
[ "$(systemctl show -p ExecMainStatus --value tarvex-server)" = 2 ] || fail "exit status $(systemctl show -p ExecMainStatus --value tarvex-server)"
[ "$(systemctl show -p NRestarts --value tarvex-server)" = 0 ] || fail "restarted after exit 2"
systemctl is-failed -q tarvex-server || fail "the unit is not failed"
journal_since "$mark" -p err | grep -q "cannot use the TLS certificate chain /etc/tarvex/tls-cert.pem" ||
  fail "journalctl -p err does not show the start error"
# The service's own lines: one, no usage.
said=$(journalctl -b --since "$mark" _SYSTEMD_UNIT=tarvex-server.service --no-pager -o cat)
[ "$(wc -l <<<"$said")" = 1 ] || fail "more than one line: $said"
echo "journalctl -p err: $(journal_since "$mark" -p err | grep -m1 'cannot use')"
mv "$work/kept.pem" /etc/tarvex/tls-cert.pem
systemctl reset-failed tarvex-server
systemctl start tarvex-server
await_health
kill -SEGV "$(main_pid)"
for _ in $(seq 100); do [ "$(systemctl show -p NRestarts --value tarvex-server)" = 1 ] && break; sleep 0.1; done
[ "$(systemctl show -p NRestarts --value tarvex-server)" = 1 ] || fail "no restart after a crash"
await_health
echo "exit 2: failed, not restarted; a crash: restarted"

step "backup and restore by the README's steps"
install -d -o tarvex /var/backups/tarvex
runuser -u tarvex -- pg_dump --format=custom --file=/var/backups/tarvex/tarvex.dump tarvex
systemctl stop tarvex-server
runuser -u postgres -- dropdb tarvex
runuser -u postgres -- createdb --owner=tarvex tarvex
runuser -u tarvex -- pg_restore --no-owner --dbname=tarvex /var/backups/tarvex/tarvex.dump
systemctl start tarvex-server
await_health
history=$(tarvex-server admin show-history Acme "Press 4") || fail "show-history after the restore"
grep -q "question=the motor will not start" <<<"$history" || fail "the history after the restore: $history"
[ "$(ask "it still hums")" = 200 ] || fail "a question after the restore: $(cat "$work/answer.json")"

step "an upgrade keeps the unit enabled and restarts it"
pid=$(main_pid)
DEBIAN_FRONTEND=noninteractive apt-get install -y -q --reinstall "$deb" >"$work/upgrade.log" 2>&1 ||
  fail "the upgrade: $(tail -n 5 "$work/upgrade.log")"
[ "$(systemctl is-enabled tarvex-server)" = enabled ] || fail "the upgrade left the unit $(systemctl is-enabled tarvex-server)"
await_health
[ "$(main_pid)" != "$pid" ] || fail "the upgrade did not restart the service"

step "purge"
apt-get purge -y -q tarvex-server >"$work/purge.log" 2>&1 || fail "apt-get purge: $(tail -n 5 "$work/purge.log")"
grep -q "kept the store in /var/lib/tarvex" "$work/purge.log" || fail "the purge did not say what it keeps"
systemctl is-active -q tarvex-server && fail "the service still runs"
left=$(find /etc /usr /var/lib/systemd /run/systemd/system -name '*tarvex*' ! -name tarvex-checks.service 2>/dev/null |
  sort | tr '\n' ' ')
[ "$left" = "/etc/tarvex " ] || fail "left behind: $left"
[ "$(ls /etc/tarvex | tr '\n' ' ')" = "tls-cert.pem tls-key.pem " ] || fail "in /etc/tarvex: $(ls /etc/tarvex)"
getent passwd tarvex >/dev/null || fail "the purge removed the user tarvex it says it keeps"
state=$( [ -d /var/lib/tarvex ] && echo "/var/lib/tarvex holding [$(ls -A /var/lib/tarvex | tr '\n' ' ')]" || echo "no /var/lib/tarvex")
echo "left: /etc/tarvex with the certificate and key, $state, the user tarvex and the PostgreSQL database"

echo "system checks passed"
