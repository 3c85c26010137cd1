#!/usr/bin/env bash
# Takes a screenshot of the progress window as Wine's X11 driver draws it, under an Xvfb
# display of its own, into docs/images/progress.png. Needs a built tree (scripts/test.sh
# or cmake --build build); installs xwd and ImageMagick, which only this script uses.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MORVEX_BUILD_DIR:-$root/build}
out=$root/docs/images/progress.png

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
for p in x11-apps imagemagick; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' ||
    as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$p" </dev/null
done

display_dir=$build/screenshot-display
sh "$root/tests/launcher/support/display.sh" start "$display_dir"
# A prefix of its own on that display, through a wrapper as the tests' are.
wine_run=$build/wine-run-screenshot
printf '#!/bin/sh\nDISPLAY=:%s MORVEX_WINEPREFIX=%s exec %s "$@"\n' "$(cat "$display_dir/number")" \
  "$build/wine-screenshot" "$root/scripts/wine-run" >"$wine_run"
chmod +x "$wine_run"
trap 'sh "$root/tests/launcher/support/display.sh" stop "$display_dir" "$wine_run"' EXIT

# The progress tests' slow unpack, whose window stays up while its application (which
# shows none) runs; the picture is taken once the window has been up for a moment.
scratch=$(mktemp -d)
"$wine_run" "$build/bin/progress_tests.exe" --self-case slow_unpack_then_application end 'Z:'"${scratch//\//\\}" \
  >"$scratch/out.txt" 2>&1 &
for _ in $(seq 100); do
  grep -q '^unpacking' "$scratch/out.txt" 2>/dev/null && break
  sleep 0.1
done
sleep 1.2
mkdir -p "$(dirname "$out")"
xwd -root -silent -display ":$(cat "$display_dir/number")" | /usr/bin/convert xwd:- -trim +repage "$out"
wait
rm -rf "$scratch"
echo "screenshots: wrote $out"
