#!/bin/sh
# A display of its own for the window tests: `display.sh start DIR` starts Xvfb on a free
# display number and writes the number to DIR/number; `display.sh stop DIR WINE_RUN` ends
# the Wine processes that used it (through WINE_RUN --stop) and then the server.
set -eu
dir=$2
case $1 in
start)
  mkdir -p "$dir"
  rm -f "$dir/number"
  setsid Xvfb -displayfd 3 -nolisten tcp -screen 0 1024x768x24 -br 3>"$dir/number" </dev/null >/dev/null 2>&1 &
  echo $! >"$dir/xvfb.pid"
  for _ in $(seq 200); do
    [ -s "$dir/number" ] && exit 0
    sleep 0.1
  done
  echo "display.sh: Xvfb gave no display number within 20 s" >&2
  kill "$(cat "$dir/xvfb.pid")" 2>/dev/null || true
  exit 1
  ;;
stop)
  "$3" --stop
  pid=$(cat "$dir/xvfb.pid" 2>/dev/null || true)
  if [ -n "$pid" ]; then
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 100); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    if kill -0 "$pid" 2>/dev/null; then
      echo "display.sh: Xvfb $pid still runs 10 s after it was told to end" >&2
      exit 1
    fi
  fi
  rm -f "$dir/number" "$dir/xvfb.pid"
  ;;
*)
  echo "usage: display.sh start DIR | stop DIR WINE_RUN" >&2
  exit 2
  ;;
esac
