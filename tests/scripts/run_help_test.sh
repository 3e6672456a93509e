#!/usr/bin/env bash
# scripts/run --help answers at once: on a fresh clone (no build tree for the
# preset) it builds nothing, and with the app built it lists the app's options.
set -euo pipefail
root=$1
built_preset=$2
fresh=fresh-clone-$$
trap 'rm -rf "$root/build/$fresh"' EXIT

out=$(TARVEX_PRESET=$fresh timeout 20 "$root/scripts/run" --help)
[[ $out == *"Usage: scripts/run"* ]] || { echo "no usage in: $out"; exit 1; }
[[ $out == *"is not built yet"* ]] || { echo "does not say the app is not built: $out"; exit 1; }
[ ! -e "$root/build/$fresh" ] || { echo "--help built build/$fresh"; exit 1; }

out=$(TARVEX_PRESET=$built_preset timeout 20 "$root/scripts/run" --help)
[[ $out == *"--ca-file"* ]] || { echo "the app's options are missing: $out"; exit 1; }
echo ok
