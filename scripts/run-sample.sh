#!/usr/bin/env bash
# Sets up this machine, builds the packer and the launcher, packs the sample application
# into build/bin/sample.exe, runs it under Wine with the arguments given here (or a few
# of our own), and shows what it printed, its exit status and that its directory is gone.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MORVEX_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
trap '"$build/wine-run" --stop' EXIT

[ $# -gt 0 ] || set -- "hello world" 'C:\some dir\' "ünïcødé"
echo "\$ wine build/bin/sample.exe $*"
output=$(mktemp)
status=0
"$build/wine-run" "$build/bin/sample.exe" "$@" </dev/null | tee "$output" || status=${PIPESTATUS[0]}
echo "exit status: $status"

# The sample names the library it was loaded from, inside the run's directory.
library=$(sed -n 's/^sample: loaded from \(.*\)\r\?$/\1/p' "$output" | tr -d '\r')
rm -f "$output"
if [ -n "$library" ]; then
  directory=${library%\\*}
  unix_directory=$("$build/wine-run" winepath -u "$directory" 2>/dev/null | tr -d '\r')
  if [ -e "$unix_directory" ]; then
    echo "run directory: $directory is still there"
  else
    echo "run directory: $directory is gone"
  fi
fi
exit "$status"
