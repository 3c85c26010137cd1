#!/usr/bin/env bash
# Sets up this machine, builds the packer and the launcher, packs the sample application
# into build/bin/sample.exe and runs it under Wine with the arguments given here.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MORVEX_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$(nproc)" >/dev/null
trap '"$build/wine-run" --stop' EXIT

[ $# -gt 0 ] || set -- "hello world" 'C:\some dir\' "ünïcødé"
echo "\$ wine build/bin/sample.exe $*"
status=0
"$build/wine-run" "$build/bin/sample.exe" "$@" </dev/null || status=$?
echo "exit status: $status"
