#!/usr/bin/env bash
# The package test: makes both Debian packages from a build tree that is
# already built (CPack installs it, nothing is compiled), checks what they
# hold, unpacks them into a temporary folder with dpkg-deb -x, and runs the
# programs from there: --version, the systemd unit through systemd-analyze,
# and the desktop app headless against the unpacked service, dictating with
# the model from the package.
#
#   packaging/test-package.sh BUILD_DIR
set -euo pipefail
build=$(realpath "$1")
work=$(mktemp -d)
pid=""
cleanup() {
  [ -z "$pid" ] || kill "$pid" 2>/dev/null || true
  [ -n "${KEEP:-}" ] || rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

(cd "$build" && cpack -G DEB -B "$work/debs" >"$work/cpack.log" 2>&1) || {
  cat "$work/cpack.log" >&2
  fail "cpack could not make the packages"
}
app_deb=$(ls "$work"/debs/tarvex_*.deb)
server_deb=$(ls "$work"/debs/tarvex-server_*.deb)

# Dependencies come from the programs' shared libraries, plus what the app
# reads from other packages at run time.
server_depends=$(dpkg-deb -f "$server_deb" Depends)
app_depends=$(dpkg-deb -f "$app_deb" Depends)
for lib in libc6 libsqlite3-0 libpq5 libssl3 libsystemd0 tesseract-ocr-eng; do
  [[ $server_depends == *"$lib"* ]] || fail "tarvex-server does not depend on $lib: $server_depends"
done
for lib in libc6 libcurl4 libpocketsphinx3 pocketsphinx-en-us fonts-dejavu-core; do
  [[ $app_depends == *"$lib"* ]] || fail "tarvex does not depend on $lib: $app_depends"
done
[ "$(dpkg-deb -f "$server_deb" Package)" = tarvex-server ] || fail "wrong package name"
dpkg-deb --ctrl-tarfile "$server_deb" | tar -xO ./conffiles | grep -qx /etc/tarvex/tarvex-server.env ||
  fail "the environment file is not a conffile"

root=$work/root
dpkg-deb -x "$app_deb" "$root"
dpkg-deb -x "$server_deb" "$root"
for file in usr/share/doc/tarvex/copyright usr/share/doc/tarvex-server/copyright \
  usr/share/tarvex/dictation/technician.lm usr/share/tarvex/dictation/technician.dict \
  usr/lib/systemd/system/tarvex-server.service etc/tarvex/tarvex-server.env; do
  [ -f "$root/$file" ] || fail "$file is not in the packages"
done

server=$root/usr/bin/tarvex-server
app=$root/usr/bin/tarvex
version=$(dpkg-deb -f "$server_deb" Version)
"$server" --version | grep -Eq "^tarvex-server $version \(commit [0-9a-f]{7,}" || fail "tarvex-server --version: $("$server" --version)"
"$app" --version | grep -Eq "^tarvex $version \(commit [0-9a-f]{7,}" || fail "tarvex --version: $("$app" --version)"

# The unit as the package ships it, pointed at the unpacked program.
if command -v systemd-analyze >/dev/null; then
  sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" "$root/usr/lib/systemd/system/tarvex-server.service" \
    >"$work/tarvex-server.service"
  systemd-analyze verify "$work/tarvex-server.service" >"$work/verify.log" 2>&1 || {
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify"
  }
  [ ! -s "$work/verify.log" ] || {
    cat "$work/verify.log" >&2
    fail "systemd-analyze verify had something to say"
  }
  exposure=$(systemd-analyze security --offline=true "$work/tarvex-server.service" 2>&1 |
    sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  awk -v e="$exposure" 'BEGIN { exit !(e != "" && e <= 2.0) }' || fail "systemd rates the unit's exposure $exposure (2.0 at most)"
  echo "unit: verify clean, exposure $exposure"
else
  echo "skipped the unit's checks: systemd-analyze is not installed (scripts/setup installs systemd)"
fi

# The browser edition, when the package carries one: the unit serves it.
unit_web=$(sed -n 's/^Environment=TARVEX_SERVER_WEB_ROOT=//p' "$root/usr/lib/systemd/system/tarvex-server.service")
web_args=()
if [ -n "$unit_web" ]; then
  [ -f "$root$unit_web/index.html" ] && [ -f "$root$unit_web/tarvex.wasm" ] ||
    fail "the unit serves $unit_web, which the package does not hold"
  web_args=(--web-root "$root$unit_web")
fi

# The unpacked service with a company, and the unpacked app dictating to it.
db=$work/tarvex.db
key=$("$server" admin add-company "Package Plant" --db "$db" 2>/dev/null)
"$server" --plain-http --listen 127.0.0.1:0 --db "$db" "${web_args[@]}" >"$work/server.out" 2>"$work/server.log" &
pid=$!
for _ in $(seq 100); do
  grep -q listening "$work/server.out" && break
  sleep 0.1
done
port=$(sed -n 's/.*:\([0-9]*\)$/\1/p' "$work/server.out")
[ -n "$port" ] || fail "the unpacked service did not start: $(cat "$work/server.log")"
curl -sf "http://127.0.0.1:$port/healthz" >/dev/null || fail "/healthz of the unpacked service"
if [ -n "$unit_web" ]; then
  curl -sf "http://127.0.0.1:$port/app/" | grep -q 'src="tarvex.js"' || fail "the unpacked service does not serve the browser edition"
  echo "browser edition: served from $unit_web"
fi

# Spoken by espeak-ng at the recognizer's rate, with a quiet room's noise
# under it (exact digital silence is not what a microphone hears).
espeak-ng -w "$work/raw.wav" "the motor will not start"
sox -R "$work/raw.wav" -r 16000 -c 1 -b 16 "$work/speech.wav" pad 0.3 1.5
sox -R "$work/speech.wav" "$work/noise.wav" synth whitenoise vol 0.002
sox -R -m -v 1 "$work/speech.wav" -v 1 "$work/noise.wav" "$work/question.wav"
cat >"$work/script.txt" <<'SCRIPT'
timeout 60
press I agree
press Talk
wait-for Tap Send
press Send
wait-for Motor will not start.
quit
SCRIPT
TARVEX_SERVER_URL=http://127.0.0.1:$port TARVEX_APP_KEY=$key \
  "$app" --headless --script "$work/script.txt" --data-dir "$work/app" --speech-input "$work/question.wav" \
  --speech-speed 0 --speech-output "$work/spoken.wav" >"$work/app.out" 2>"$work/app.err" || {
  tail -n 40 "$work/app.out" "$work/app.err" >&2
  fail "the unpacked app's script"
}
grep -q "dictation model: $root/usr/share/tarvex/dictation/technician.lm" "$work/app/tarvex.log" ||
  fail "the app did not dictate with the packaged model: $(grep 'dictation model' "$work/app/tarvex.log")"
grep -q "^YOU: the motor will not start$" "$work/app.out" || fail "the dictation was not heard: $(grep '^{' "$work/app.out" | tail -1)"
grep -q "POST /api/ask 200" "$work/server.log" || fail "the service answered no question"
echo "packages $(basename "$app_deb") and $(basename "$server_deb"): unpacked programs run and answer"
