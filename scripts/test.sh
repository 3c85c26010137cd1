#!/usr/bin/env bash
# Sets up this machine, builds everything with warnings as errors and runs every test:
# the packer's on the host, the launcher's under a private Wine prefix.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MORVEX_BUILD_DIR:-$root/build}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DMORVEX_WERROR=ON >/dev/null
cmake --build "$build" -j"$(nproc)"
# Whatever happens to the tests, no Wine process of this run outlives it.
trap '"$build/wine-run" --stop; "$build/wine-run-no-desktop" --stop' EXIT
ctest --test-dir "$build" -j"$(nproc)" --output-on-failure --timeout 900 </dev/null
