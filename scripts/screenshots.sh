#!/usr/bin/env bash
# Takes screenshots of the progress window as Wine's X11 driver draws it, under an Xvfb
# display of its own: docs/images/progress.png, and with a splash docs/images/splash.png
# (the tests' splash picture, which the build draws itself). Needs a built tree (scripts/test.sh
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

# Starts a program on the display, waits (10 s at most) for its first line that starts
# with the text given, then the seconds given more, and takes the display's picture into
# a file.
scratch=$(mktemp -d)
take() {
  local picture=$1 first=$2 moment=$3
  shift 3
  "$wine_run" "$@" >"$scratch/out.txt" 2>"$scratch/err.txt" &
  for _ in $(seq 100); do
    grep -q "^$first" "$scratch/out.txt" 2>/dev/null && break
    sleep 0.1
  done
  grep -q "^$first" "$scratch/out.txt" || { echo "screenshots: no line \"$first\" from $1" >&2; exit 1; }
  sleep "$moment"
  mkdir -p "$(dirname "$picture")"
  xwd -root -silent -display ":$(cat "$display_dir/number")" | /usr/bin/convert xwd:- -trim +repage "$picture"
  wait
  echo "screenshots: wrote $picture"
}

# The progress tests' slow unpack, whose window stays up while its application (which
# shows none) runs.
take "$out" unpacking 1.2 "$build/bin/progress_tests.exe" --self-case slow_unpack_then_application end \
  'Z:'"${scratch//\//\\}"
# A packed entry library with a splash, which runs a second without a window once it has
# written its first line; its standard error is a file, since on a pipe it would show none.
take "$root/docs/images/splash.png" "" 0.4 "$build/bin/splash_short.exe"
rm -rf "$scratch"
