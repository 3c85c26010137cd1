#!/usr/bin/env bash
# The clean-up phase of "app" and "many" on one thread without the pool ("alone"), for 1, 2,
# 4 and 8 workers and the launcher's own choice (bench/cleanup_cost.c, linked with the launcher library): each run deletes a fresh
# copy made from the Linux side, untimed, below the prefix's %TEMP%; the counts take turns
# run by run. Writes build/bench/results/cleanup-cost.txt: corpus, workers, median ms, runs.
#
#   bash bench/cleanup_cost.sh [RUNS]     after a build (scripts/test.sh or cmake --build build)
#
# bench/run.sh runs it too, and stops the prefix itself (MORVEX_BENCH_KEEP_PREFIX=1).
# MORVEX_BUILD_DIR names another build directory than build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MORVEX_BUILD_DIR:-$root/build}
runs=${1:-3}
work=$build/bench
tools=$work/tools results=$work/results corpus=$work/corpus
W=$build/wine-run
CC=x86_64-w64-mingw32-gcc-posix
counts=(-1 1 2 4 8 0)
mkdir -p "$tools" "$results" "$corpus"

gcc -O2 -Wall -Wextra -o "$tools/make_corpus" "$root/bench/make_corpus.c"
for c in app many; do
  [ -d "$corpus/$c/files" ] || "$tools/make_corpus" "$c" "$corpus/$c"
done
target_libraries=$(sed -n 's/^CMAKE_C_STANDARD_LIBRARIES:STRING=//p' "$build/windows/CMakeCache.txt")
$CC -O2 -Wall -Wextra -I"$root/bench" -I"$root/src" -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -municode \
  -o "$tools/cleanup_cost.exe" "$root/bench/cleanup_cost.c" "$build/windows/src/libmorvex-launcher.a" \
  $target_libraries -static -s

temp_dir=$("$W" cmd /c 'echo %TEMP%' | tr -d '\r')
temp_unix=$("$W" winepath -u "$temp_dir" | tr -d '\r')
[ -d "$temp_unix" ] || { echo "cleanup_cost.sh: no Linux path for $temp_dir" >&2; exit 1; }
copy_unix=$temp_unix/morvex-bench-cleanup copy="$temp_dir\\morvex-bench-cleanup"
trap 'rm -rf "$copy_unix"; [ "${MORVEX_BENCH_KEEP_PREFIX:-0}" = 1 ] || "$W" --stop' EXIT

declare -A times
for c in app many; do
  for ((round = 0; round < runs; round++)); do
    for ((i = 0; i < ${#counts[@]}; i++)); do
      n=${counts[$(((i + round) % ${#counts[@]}))]}
      rm -rf "$copy_unix" && cp -r "$corpus/$c/files" "$copy_unix"
      ms=$("$W" "$tools/cleanup_cost.exe" "$copy" "$n" | tr -d '\r')
      times[$c.$n]="${times[$c.$n]:-} $ms"
    done
  done
done
for c in app many; do
  for n in "${counts[@]}"; do
    # shellcheck disable=SC2086
    printf '%s %s %s %s\n' "$c" "$(case $n in -1) echo alone ;; 0) echo default ;; *) echo "$n" ;; esac)" \
      "$(printf '%s\n' ${times[$c.$n]} | sort -n | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}')" \
      "${times[$c.$n]# }"
  done
done | tee "$results/cleanup-cost.txt"
