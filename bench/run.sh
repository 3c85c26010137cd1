#!/usr/bin/env bash
# Runs every benchmark comparison in one go and writes BENCHMARKS.md at the repository root.
#
#   bash bench/run.sh              the full run (about 25 minutes on 8 cores)
#   MORVEX_BENCH_QUICK=1 bash bench/run.sh   one run per case and level 3 only: checks the
#                                  script, its figures mean little; writes build/bench/BENCHMARKS.md
#                                  (and its chart)
#
# It sets up the machine as the test command does, adds the public tools it compares with,
# builds the project and, from an earlier commit, the packer it is compared with
# (bench/build-before.sh), makes its corpora from a fixed seed under build/bench and
# measures with hyperfine and GNU time. Nothing it makes outside build/ except BENCHMARKS.md and
# its start-up chart beside it, BENCHMARKS-startup.svg.
# MORVEX_BUILD_DIR names another build directory than build/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${MORVEX_BUILD_DIR:-$root/build}
work=$build/bench
quick=${MORVEX_BENCH_QUICK:-0}
tools=$work/tools corpus=$work/corpus packed=$work/packed results=$work/results
variants=$work/variants
W=$build/wine-run
CC=x86_64-w64-mingw32-gcc-posix
threads=$(nproc)

# Repetitions per case: the slow Wine cases (tens of seconds each) and level-19 packing
# (about a minute each) get few; start-up, which is short and noisy, gets many, and the
# system calls, whose costs are a few milliseconds each, more, in short rounds. Starting
# "app" when it unpacks takes seconds: one run a round, in few rounds.
if [ "$quick" = 1 ]; then
  runs_unpack=1 runs_unpack_many=1 runs_pack_high=1 runs_pack_low=1 runs_start=3 rounds_start=1 warm_start=1 rounds_start_app=1 runs_progress=1 rounds_progress=1 runs_progress_many=1 rounds_progress_many=1 checks=5 runs_call=3 rounds_call=1 level_high=3 xz_level=1
  out_md=$work/BENCHMARKS.md
else
  runs_unpack=3 runs_unpack_many=2 runs_pack_high=2 runs_pack_low=5 runs_start=10 rounds_start=3 warm_start=1 rounds_start_app=3 runs_progress=5 rounds_progress=8 runs_progress_many=3 rounds_progress_many=4 checks=30 runs_call=6 rounds_call=10 level_high=19 xz_level=9
  out_md=$root/BENCHMARKS.md
fi
level_low=3

log() { printf '\n== %s (%s)\n' "$*" "$(date +%T)"; }
winpath() { printf 'Z:%s' "${1//\//\\}"; }

# ------------------------------------------------------------------ 1. machine and build
load_start=$(cut -d' ' -f1-3 /proc/loadavg)
log "setup"
"$root/scripts/setup.sh"
bench_packages=(hyperfine time zip xz-utils zstd python3)
missing=()
for p in "${bench_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

log "build"
cmake -S "$root" -B "$build" -G Ninja >/dev/null
cmake --build "$build" -j"$threads" >/dev/null
kit=$build/lib/morvex-onefile
target_zstd=$(sed -n 's/^MORVEX_TARGET_ZSTD:PATH=//p' "$build/CMakeCache.txt")
pack=$build/bin/morvex-pack
trap '"$W" --stop' EXIT
version=$("$pack" --version | sed -n 's/^morvex-pack //p')
[ -n "$version" ] || { echo "run.sh: $pack names no version" >&2; exit 1; }
# What the Windows half links the kit's images from: its launcher library, the GUI image's
# own object (src/driver/main.c, not in the library) and CMake's standard libraries for the
# target, which it adds to every link.
launcher_lib=$build/windows/src/libmorvex-launcher.a
launcher_main=$(find "$build/windows/src" -path '*/launcher-gui.dir/*' -name 'main.c.obj' | head -n 1)
target_libraries=$(sed -n 's/^CMAKE_C_STANDARD_LIBRARIES:STRING=//p' "$build/windows/CMakeCache.txt")
[ -f "$launcher_lib" ] && [ -n "$launcher_main" ] ||
  { echo "run.sh: no launcher library or image object under $build/windows/src" >&2; exit 1; }
# The Windows packer, where this build tree has one.
win_pack=$build/bin/morvex-pack.exe

# The packer before packing stopped starting a toolchain, with its kit (bench/build-before.sh;
# kept under build/bench/before between runs, one tree per commit).
log "the packer before"
before_commit=1ca85f6
before_rev=$(git -C "$root" rev-parse --verify "$before_commit^{commit}")
before_dir=$work/before/$before_rev
bash "$root/bench/build-before.sh" "$before_rev" "$before_dir" "$target_zstd"
before_pack=$before_dir/build/bin/morvex-pack

# zstd's source tree, tools and switches as scripts/build-zstd.sh built the kit's decoder
# (the build ran it through setup.sh, with this environment).
zstd_setting() { "$root/scripts/build-zstd.sh" --print "$1"; }
zstd_switches() { # SETTING ARRAY: the switches of one group, one a line
  local lines
  lines=$(zstd_setting "$1") && mapfile -t "$2" <<<"$lines"
}
zstd_source=$(zstd_setting source)
zstd_cc=$(zstd_setting cc)
zstd_ar=$(zstd_setting ar)
zstd_switches decoder-switches zstd_decoder
zstd_switches target-switches zstd_target_system
zstd_switches single-decoder-switches zstd_single_decoder
zstd_switches section-switches zstd_sections

# The start-up rows run wine64 itself, in the wrapper's prefix (named in $W by the build) and
# with the settings scripts/wine-run exports, so that the wrapper's own shell, lock and server
# probe fall on none of them; the prefix is booted through the wrapper first.
wine64=${MORVEX_WINE_DIR:-/usr/lib/wine}/wine64
straight_env=("WINEPREFIX=$(sed -n "s/.*MORVEX_WINEPREFIX='\([^']*\)'.*/\1/p" "$W")" WINEDEBUG=-all
              "WINEDLLOVERRIDES=$(sed -n 's/^export WINEDLLOVERRIDES=${WINEDLLOVERRIDES:-\(.*\)}$/\1/p' "$root/scripts/wine-run")")
[ "${straight_env[0]}" != WINEPREFIX= ] && [ "${straight_env[2]}" != WINEDLLOVERRIDES= ] ||
  { echo "run.sh: cannot read the prefix or the settings of $W" >&2; exit 1; }
# The calls whose cost section 6 measures, each NAME[:IMPORT_LIBRARY]; bench/call_cost.c makes
# the call named CALL_NAME in upper case.
calls=(none rand_s rtl_gen_random:-ladvapi32 wine_interrupt_random bcrypt_gen_random:-lbcrypt process_prng shell_profile
       userenv_profile:-luserenv environment_profile)

rm -rf "$results" "$variants"
mkdir -p "$tools" "$corpus" "$packed" "$results" "$variants"

# ------------------------------------------------------------------ 2. bench programs
log "bench programs"
gcc -O2 -Wall -Wextra -o "$tools/make_corpus" "$root/bench/make_corpus.c"
windows_cflags=(-O2 -Wall -Wextra -I"$root/include" -I"$root/bench")
# Linked like a packed executable of the default subsystem, with the switches the build
# links the kit's images with, manifest included, so that the floors differ from the
# launcher only in what the launcher does.
mapfile -t image_flags <"$build/packer/image-link-flags.txt"
[ ${#image_flags[@]} -gt 0 ] || { echo "run.sh: no link switches in $build/packer/image-link-flags.txt" >&2; exit 1; }
image_link=("${image_flags[@]}" -mwindows)
sed -e 's/@NAME@/bench/' -e 's/@ACTIVE_CODE_PAGE@//' "$kit/app.manifest.in" >"$tools/app.manifest"
printf '1 24 "%s"\n' "$tools/app.manifest" >"$tools/manifest.rc"
x86_64-w64-mingw32-windres -O coff -i "$tools/manifest.rc" -o "$tools/manifest.o"
$CC "${windows_cflags[@]}" -shared -static -s -o "$tools/quick_entry.dll" "$root/bench/quick_entry.c" -lpsapi
# The small entry library: the quick one padded to 1 MiB with a generated data section.
dll_size=$(stat -c %s "$tools/quick_entry.dll")
"$tools/make_corpus" padding "$tools/padding.bin" $((1048576 - dll_size))
$CC -c -Wa,-I"$tools" -o "$tools/padding.o" "$root/bench/padding.s"
$CC "${windows_cflags[@]}" -DPADDED -shared -static -s -o "$tools/small_entry.dll" \
  "$root/bench/quick_entry.c" "$tools/padding.o" -lpsapi
$CC "${windows_cflags[@]}" -o "$tools/loader.exe" "$root/bench/loader.c" "$tools/manifest.o" "${image_link[@]}" -lpsapi
$CC "${windows_cflags[@]}" -o "$tools/trivial.exe" "$root/bench/trivial.c" "$tools/manifest.o" "${image_link[@]}" -lpsapi
for call in "${calls[@]}"; do
  name=${call%%:*} library=${call#"${call%%:*}"}
  $CC "${windows_cflags[@]}" -DCALL_"${name^^}" -o "$tools/call-$name.exe" "$root/bench/call_cost.c" \
    "$tools/manifest.o" "${image_link[@]}" ${library#:}
done
$CC "${windows_cflags[@]}" -DCOMPARE_PROFILE -o "$tools/compare-profile.exe" "$root/bench/call_cost.c" \
  "$tools/manifest.o" "${image_link[@]}" -luserenv

# ------------------------------------------------------------------ 3. corpora
log "corpora"
df -h "$work" | tail -n 1
stamp=$(cat "$root/bench/make_corpus.c" "$tools/quick_entry.dll" "$tools/small_entry.dll" | sha256sum | cut -c1-16)
if [ "$(cat "$corpus/stamp" 2>/dev/null)" != "$stamp" ]; then
  rm -rf "$corpus" && mkdir -p "$corpus"
  for c in app many small; do "$tools/make_corpus" "$c" "$corpus/$c"; done
  cp "$tools/quick_entry.dll" "$corpus/app/"
  cp "$tools/quick_entry.dll" "$corpus/many/"
  cp "$tools/small_entry.dll" "$corpus/small/"
  echo "$stamp" >"$corpus/stamp"
fi
entry_of() { case $1 in small) echo "$corpus/small/small_entry.dll" ;; *) echo "$corpus/$1/quick_entry.dll" ;; esac; }
for c in app many small; do
  printf '%s %s %s %s\n' "$c" "$(find "$corpus/$c" -type f | wc -l)" "$(find "$corpus/$c" -type d | wc -l)" \
    "$(find "$corpus/$c" -type f -printf '%s\n' | awk '{s+=$1} END {print s}')"
done >"$results/corpora.txt"

# hyperfine NAME RUNS WARMUP COMMAND: one case, its JSON beside the others.
bench() {
  local name=$1 runs=$2 warm=$3
  shift 3
  # With bench_prepare set, hyperfine runs it, untimed, before every run.
  local prepare=()
  [ -z "${bench_prepare:-}" ] || prepare=(--prepare "$bench_prepare")
  hyperfine --style basic --runs "$runs" --warmup "$warm" "${prepare[@]}" \
    --export-json "$results/$name.json" "$*" | grep -E 'Time|Range' || true
}
# The same straight under wine64: COMMAND starts with $wine64.
bench_straight() {
  (export "${straight_env[@]}" && bench "$@")
}
# The same under GNU time -v, which appends each run's resource figures to NAME.time.
bench_timed() {
  local name=$1 runs=$2 warm=$3
  shift 3
  bench "$name" "$runs" "$warm" "/usr/bin/time -v -a -o $results/$name.time $*"
}

# ------------------------------------------------------------------ 4. packing
log "packing app"
# Also reads the tree into the page cache, so that the first case timed does not read it from disk alone.
tar -cf - -C "$corpus/app" . | wc -c >"$results/app-tar-bytes.txt"
tarz() { echo "sh -c 'tar -cf - -C $corpus/$1 . | zstd -q -$2 -T$threads $3 -o $4 -f'"; }
app_entry=$(entry_of app)
bench_timed pack-morvex-high "$runs_pack_high" 0 \
  "$pack -l $level_high -j $threads -o $packed/app.exe $app_entry $corpus/app/files"
bench_timed pack-tarzstd-high "$runs_pack_high" 0 "$(tarz app "$level_high" '' "$work/app.tar.zst")"
bench_timed pack-morvex-low "$runs_pack_low" 1 \
  "$pack -l $level_low -j $threads -o $packed/app-low.exe $app_entry $corpus/app/files"
bench_timed pack-tarzstd-low "$runs_pack_low" 1 "$(tarz app "$level_low" '' "$work/app-low.tar.zst")"
bench_timed pack-zip9 1 0 "sh -c 'rm -f $work/app.zip && cd $corpus/app && zip -q -9 -r $work/app.zip .'"
bench_timed pack-xz9 1 0 "sh -c 'tar -cf - -C $corpus/app . | xz -$xz_level -T0 -c >$work/app.tar.xz'"
for f in "$packed/app.exe" "$packed/app-low.exe" "$work/app.tar.zst" \
         "$work/app-low.tar.zst" "$work/app.zip" "$work/app.tar.xz"; do
  printf '%s %s\n' "$(basename "$f")" "$(stat -c %s "$f")"
done >"$results/pack-sizes.txt"

# The same inputs, level and threads through the packer of $before_commit, which linked each
# executable with the mingw-w64 toolchain while it compressed, and through this one ("app"
# through this one: the morvex-pack rows above). Both levels even when they are the same
# (quick), which costs little there and keeps the case names fixed.
log "packing before and after"
mkdir -p "$packed/before" "$packed/after"
for which in high low; do
  level_name=level_$which runs_name=runs_pack_$which
  level=${!level_name} runs=${!runs_name} warm=0
  [ "$which" = low ] && warm=1
  bench_timed "pack-before-app-$which" "$runs" "$warm" \
    "$before_pack -l $level -j $threads -o $packed/before/app-$which.exe $app_entry $corpus/app/files"
  # "small" packs in about a second at any level: as many runs as the low level gets.
  for side in after before; do
    side_pack=$pack
    [ "$side" = before ] && side_pack=$before_pack
    bench_timed "pack-$side-small-$which" "$runs_pack_low" 1 \
      "$side_pack -l $level -j $threads -o $packed/$side/small-$which.exe $(entry_of small) $corpus/small/files"
  done
done
for f in "$packed"/before/*.exe "$packed"/after/*.exe; do
  printf '%s-%s %s\n' "$(basename "$(dirname "$f")")" "$(basename "$f" .exe)" "$(stat -c %s "$f")"
done >"$results/pack-before-after-sizes.txt"

# The Windows packer under Wine on the inputs of two of the rows above (level $level_low, where
# reading and writing weigh most against compressing), and whether it writes the same bytes.
# Each run goes through wine-run, whose own cost the start-up section measures.
log "packing under Wine"
if [ -f "$win_pack" ]; then
  "$W" cmd /c exit 0 # boots the prefix outside any measurement
  mkdir -p "$packed/wine"
  wq() { printf "'%s'" "$(winpath "$1")"; }
  bench_timed pack-wine-small-low "$runs_pack_low" 1 \
    "$W $win_pack -l $level_low -j $threads -o $(wq "$packed/wine/small-low.exe") $(wq "$(entry_of small)") $(wq "$corpus/small/files")"
  # Tens of seconds a run under Wine: as few runs as the unpacking cases.
  bench_timed pack-wine-app-low "$runs_unpack" 0 \
    "$W $win_pack -l $level_low -j $threads -o $(wq "$packed/wine/app-low.exe") $(wq "$app_entry") $(wq "$corpus/app/files")"
  # Same base names on both sides: the manifest's assembly name comes from it.
  for pair in "small $packed/after/small-low.exe $packed/wine/small-low.exe" \
              "app $packed/app-low.exe $packed/wine/app-low.exe"; do
    read -r c linux_exe wine_exe <<<"$pair"
    if [ ! -f "$wine_exe" ]; then
      echo "$c missing"
    elif cmp -s "$linux_exe" "$wine_exe"; then
      echo "$c identical $(stat -c %s "$wine_exe")"
    else
      first=$(cmp "$linux_exe" "$wine_exe" 2>&1 | sed -n 's/.* differ: byte \([0-9]*\).*/\1/p')
      echo "$c differ $(stat -c %s "$linux_exe") $(stat -c %s "$wine_exe") ${first:-end}"
    fi
  done >"$results/pack-wine-cmp.txt"
else
  echo "not-built $win_pack" >"$results/pack-wine-cmp.txt"
fi

log "packing many and small"
/usr/bin/time -v -o "$results/pack-many.time" \
  "$pack" -l "$level_high" -j "$threads" -o "$packed/many.exe" "$(entry_of many)" "$corpus/many/files"
"$pack" -l "$level_high" -j "$threads" -o "$packed/small.exe" "$(entry_of small)" "$corpus/small/files"
tar -cf - -C "$corpus/many" . | zstd -q -"$level_high" -T"$threads" -o "$work/many.tar.zst" -f

# ------------------------------------------------------------------ 5. unpacking
# With MORVEX_BENCH_REPORT set, the entry library (and the floors) append a line per run
# to report-NAME.txt: the waiting parent's memory and the time from its creation to run_code.
bench_reported() { # NAME RUNS WARMUP COMMAND
  MORVEX_BENCH_REPORT=$(winpath "$results/report-$1.txt") bench "$@"
}
bench_reported_timed() {
  MORVEX_BENCH_REPORT=$(winpath "$results/report-$1.txt") bench_timed "$@"
}
"$W" cmd /c exit 0 # boots the prefix outside any measurement
temp_dir=$("$W" cmd /c 'echo %TEMP%' | tr -d '\r')
for c in app many; do
  log "unpacking $c"
  runs=$runs_unpack
  [ "$c" = many ] && runs=$runs_unpack_many
  bench_reported_timed "unpack-$c-packed" "$runs" 0 "$W $packed/$c.exe"
  copy="$temp_dir\\morvex-bench-copy"
  bench_timed "unpack-$c-floor" "$runs" 0 \
    "$W cmd /c 'xcopy /e /i /q /y $(winpath "$corpus/$c") $copy >nul && rmdir /s /q $copy'"
  bench "unpack-$c-native" "$runs" 1 \
    "sh -c 'mkdir $work/native-out && zstd -d -q -c $work/$c.tar.zst | tar -x -C $work/native-out && rm -rf $work/native-out'"
  # The floor's two halves, once each, to show where its time goes.
  bench "unpack-$c-floor-copy" 1 0 "$W cmd /c 'xcopy /e /i /q /y $(winpath "$corpus/$c") $copy >nul'"
  bench "unpack-$c-floor-delete" 1 0 "$W cmd /c 'rmdir /s /q $copy'"
done

# Copies attached data (src/format/attached_format.h) with its frame's content checksum
# taken out, as packers wrote frames before they asked for one: the frame header's
# checksum flag cleared, the frame ended after its last block, and the zero fill and the
# trailer laid out after it as the packer lays them out. (Zeroing the four checksum bytes
# in place would keep every size, and the launcher runs such data, but the fill could then
# reach a whole trailer's size, and the packer's reader, which list uses, finds attached
# data only with the fill that it writes.)
without_frame_checksum() { # ATTACHED_DATA OUT
  python3 - "$1" "$2" "$root/src/format/attached_format.h" <<'EOF'
import re
import sys

source, out, format_header = sys.argv[1:]
with open(format_header) as f:
    layout = f.read()
header = re.search(r'#define ATTACHED_HEADER "([^"]*)"', layout).group(1).encode()
trailer_size = int(re.search(r"#define ATTACHED_TRAILER_SIZE (\d+)", layout).group(1))
with open(source, "rb") as f:
    data = bytearray(f.read())


def fail(why):
    sys.exit(f"run.sh: {source}: {why}")


# The zstd frame format's own fields (RFC 8878, 3.1.1).
FRAME_MAGIC, CHECKSUM_FLAG, SINGLE_SEGMENT_FLAG, CHECKSUM_BYTES = 0xFD2FB528, 0x04, 0x20, 4
end = len(data) - trailer_size
if not data.startswith(header) or end < len(header) or int.from_bytes(data[end:], "little") != end:
    fail("not attached data (header or trailer)")
frame = len(header)
if int.from_bytes(data[frame:frame + 4], "little") != FRAME_MAGIC:
    fail("no zstd frame after the header")
descriptor = data[frame + 4]
if not descriptor & CHECKSUM_FLAG:
    fail("the frame carries no checksum to take out")
single_segment = bool(descriptor & SINGLE_SEGMENT_FLAG)
at = frame + 5 + (not single_segment)  # the window descriptor
at += (0, 1, 2, 4)[descriptor & 3]  # the dictionary id
at += (int(single_segment), 2, 4, 8)[descriptor >> 6]  # the frame content size
while True:
    if at + 3 > end:
        fail("the frame runs past the attached data")
    block = int.from_bytes(data[at:at + 3], "little")
    kind = block >> 1 & 3
    if kind == 3:
        fail(f"a block of the reserved type at offset {at}")
    at += 3 + (1 if kind == 1 else block >> 3)  # an RLE block carries one byte
    if block & 1:
        break
if at + CHECKSUM_BYTES > end or any(data[at + CHECKSUM_BYTES:end]):
    fail("no zero fill after the frame's checksum")
data[frame + 4] = descriptor & ~CHECKSUM_FLAG
trailer = -(-at // trailer_size) * trailer_size
with open(out, "wb") as f:
    f.write(memoryview(data)[:at])
    f.write(bytes(trailer - at) + trailer.to_bytes(trailer_size, "little"))
EOF
}
# The frame's checksum: "app" from the attached data of section 1's image (level $level_high,
# the same entry), embedded as it is and without its checksum by the same packer and kit, and
# both under one manifest name, so that the first is that image byte for byte and the second
# differs from it only in the frame's header and end. Each must run, and list tells which
# carries a checksum. Timed as section 1's row, the two taking turns, which goes first
# alternating from round to round.
log "unpacking app with and without the frame's checksum"
"$pack" -q -l "$level_high" -j "$threads" --write-attached-data "$variants/app-checksum.att" \
  "$app_entry" "$corpus/app/files"
without_frame_checksum "$variants/app-checksum.att" "$variants/app-no-checksum.att"
{
  echo "level $level_high"
  for which in checksum no-checksum; do
    exe=$variants/app-$which.exe
    "$pack" -q --name app --attached-data "$variants/app-$which.att" -o "$exe"
    status=0
    "$W" "$exe" || status=$?
    listed=$("$pack" list "$exe" | sed -n 's/.*, \(with\|without\) a checksum$/\1/p') || listed=unreadable
    echo "$which ${listed:-unsaid} $status $(stat -c %s "$exe") $(stat -c %s "$variants/app-$which.att")"
    [ "$status" = 0 ] || { echo "run.sh: $exe exits with $status" >&2; exit 1; }
  done
  if cmp -s "$packed/app.exe" "$variants/app-checksum.exe"; then
    echo "as-app.exe identical"
  else
    echo "as-app.exe differs"
  fi
} >"$results/frame-checksum.txt"
for ((round = 1; round <= runs_unpack; round++)); do
  order=(checksum no-checksum)
  [ $((round % 2)) = 1 ] || order=(no-checksum checksum)
  for which in "${order[@]}"; do
    bench "unpack-app-$which.r$round" 1 0 "$W $variants/app-$which.exe"
  done
done

# The launcher's clean-up call against plain file system calls and rmdir /s, each deleting
# a fresh copy of "app" (the copy is made before each run and not timed).
log "deleting app"
$CC "${windows_cflags[@]}" -o "$tools/delete_tree.exe" "$root/bench/delete_tree.c" -municode -static -s
copy="$temp_dir\\morvex-bench-copy"
prepare="$W cmd /c 'xcopy /e /i /q /y $(winpath "$corpus/app") $copy >nul'"
for method in shell walk walk-standard; do
  hyperfine --style basic --runs "$runs_unpack_many" --prepare "$prepare" \
    --export-json "$results/delete-app-$method.json" "$W $tools/delete_tree.exe $method '$copy'" | grep -E 'Time|Range' || true
done
hyperfine --style basic --runs "$runs_unpack_many" --prepare "$prepare" \
  --export-json "$results/delete-app-rmdir.json" "$W cmd /c 'rmdir /s /q $copy'" | grep -E 'Time|Range' || true

# The clean-up phase alone, in one process, for 1, 2, 4 and 8 workers (bench/cleanup_cost.sh).
log "clean-up by workers"
MORVEX_BENCH_KEEP_PREFIX=1 MORVEX_BUILD_DIR=$build bash "$root/bench/cleanup_cost.sh" "$runs_unpack"

# ------------------------------------------------------------------ 6. start-up
small_args=(-l "$level_high" "$(entry_of small)" "$corpus/small/files")

log "start-up"
small_dll=$(winpath "$(entry_of small)")
app_dll=$(winpath "$app_entry")
"$W" cmd /c exit 0 # the straight rows need the prefix booted and its server up
# Cached images of the same inputs and level as the per-run ones, each with a location of
# its own below the prefix's %TEMP% (what the bench owns there), so that a cold start can
# be had by deleting that location before the run.
cache_root=$(realpath -m "$("$W" winepath -u "$temp_dir" | tr -d '\r')/morvex-bench-cache")
[ "$cache_root" != /morvex-bench-cache ] || { echo "run.sh: no Linux path for $temp_dir" >&2; exit 1; }
rm -rf "$cache_root"
declare -A committed # corpus -> the committed directory, as the launcher names it
for c in small app; do
  "$pack" -q --cached --cache-location "{TEMP}\\morvex-bench-cache\\$c" -l "$level_high" -j "$threads" \
    -o "$packed/$c-cached.exe" "$(entry_of "$c")" "$corpus/$c/files"
  id=$("$pack" list "$packed/$c-cached.exe" | sed -n 's/^runs: cached in .*\\\([0-9a-f]\{32\}\)$/\1/p')
  [ -n "$id" ] || { echo "run.sh: $packed/$c-cached.exe names no cache directory" >&2; exit 1; }
  committed[$c]="$temp_dir\\morvex-bench-cache\\$c\\$id"
done
# "small" as a program packed whole (--run): the trivial program with the small corpus's
# files beside it, per run and cached, against the trivial program started directly.
"$pack" -q -l "$level_high" -j "$threads" --run "$tools/trivial.exe" -o "$packed/small-run.exe" \
  "$tools/trivial.exe" "$corpus/small/files"
"$pack" -q -l "$level_high" -j "$threads" --run "$tools/trivial.exe" --cached \
  --cache-location "{TEMP}\\morvex-bench-cache\\small-run" -o "$packed/small-run-cached.exe" \
  "$tools/trivial.exe" "$corpus/small/files"
# "app" when it unpacks: per-run and cold, one run each a round, taking turns; the last
# cold start leaves the committed directory that the warm rows below start from.
for ((round = 1; round <= rounds_start_app; round++)); do
  MORVEX_BENCH_REPORT=$(winpath "$results/report-start-app-packed.txt") \
    bench_straight "start-app-packed.r$round" 1 0 "$wine64 $packed/app.exe"
  bench_prepare="rm -rf $cache_root/app" MORVEX_BENCH_REPORT=$(winpath "$results/report-start-app-cached-cold.txt") \
    bench_straight "start-app-cached-cold.r$round" 1 0 "$wine64 $packed/app-cached.exe"
done

# Short and sensitive to load from elsewhere: the cases take turns in rounds, and the report
# merges each case's rounds. The trivial program runs again through the wrapper. A cold
# cached start finds its location deleted (untimed); a warm one finds it filled.
for ((round = 1; round <= rounds_start; round++)); do
  for run in "packed=$packed/small.exe" "loader=$tools/loader.exe '$small_dll'" "trivial=$tools/trivial.exe" \
             "cached-cold=$packed/small-cached.exe" "cached-warm=$packed/small-cached.exe" \
             "app-loader=$tools/loader.exe '$app_dll'" "app-cached-warm=$packed/app-cached.exe" \
             "exe-packed=$packed/small-run.exe" "exe-cached-warm=$packed/small-run-cached.exe"; do
    name=start-${run%%=*} emptied=
    [ "$name" = start-cached-cold ] && emptied="rm -rf $cache_root/small"
    bench_prepare=$emptied MORVEX_BENCH_REPORT=$(winpath "$results/report-$name.txt") \
      bench_straight "$name.r$round" "$runs_start" "$warm_start" "$wine64 ${run#*=}"
  done
  bench "start-trivial-wrapped.r$round" "$runs_start" "$warm_start" "$W $tools/trivial.exe"
done

# The warm start's check alone, in one process (bench/check_cost.c, linked against the
# launcher's library): the first check, the median of the next ones, a plain listing of the
# same tree as its floor, and the two calls that give a file's index (a cold start's note).
$CC "${windows_cflags[@]}" -I"$root/src" -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -municode \
  -o "$tools/check_cost.exe" "$root/bench/check_cost.c" "$launcher_lib" "$target_zstd/lib/libzstd.a" \
  $target_libraries -static -s
for c in small app; do
  "$W" "$packed/$c-cached.exe" # commits anew, should a row have left the location empty
  printf '%s %s\n' "$c" "$(export "${straight_env[@]}" && "$wine64" "$tools/check_cost.exe" "${committed[$c]}" "$checks")"
done >"$results/cache-check.txt"

# A cold start's identity check alone, in one process (bench/identity_cost.c, linked the same
# way): the launcher's reader decodes "app"'s whole record stream, writing nothing, without and
# with the content identity expected, taking turns; medians of each.
$CC "${windows_cflags[@]}" -I"$root/src" -I"$target_zstd/include" -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
  -municode -o "$tools/identity_cost.exe" "$root/bench/identity_cost.c" "$launcher_lib" \
  "$target_zstd/lib/libzstd.a" $target_libraries -static -s
(export "${straight_env[@]}" && "$wine64" "$tools/identity_cost.exe" "$(winpath "$packed/app-cached.exe")" \
  "$runs_start") >"$results/identity-check.txt"

# Unpacking alone, in one process (bench/unpack_cost.c, linked the same way): the record streams
# of "app" (the attached data of section 1's image) and "many" written into a folder of the
# prefix's %TEMP% with every file on the decoding thread (0 workers, as before the pool) and
# through 1, 2, 4 and 8 workers, the counts taking turns a run each; each run's time and the
# process's peak private bytes.
$CC "${windows_cflags[@]}" -I"$root/src" -I"$target_zstd/include" -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN \
  -municode -o "$tools/unpack_cost.exe" "$root/bench/unpack_cost.c" "$launcher_lib" \
  "$target_zstd/lib/libzstd.a" $target_libraries -lpsapi -static -s
"$pack" -q -l "$level_high" -j "$threads" --write-attached-data "$variants/many.att" "$(entry_of many)" \
  "$corpus/many/files"
for c in app many; do
  attached=$variants/many.att rounds=$runs_unpack_many
  [ "$c" = app ] && attached=$variants/app-checksum.att rounds=$runs_unpack
  for ((round = 0; round < rounds; round++)); do
    for workers in 0 1 2 4 8; do
      printf '%s %s\n' "$c" "$(export "${straight_env[@]}" && "$wine64" "$tools/unpack_cost.exe" "$(winpath "$attached")" \
        "$temp_dir\\morvex-bench-unpack" "$workers" 1)"
    done
  done
done >"$results/unpack-cost.txt"

# What a per-run start's sweep of earlier runs costs when it removes nothing, alone and in one
# process (bench/sweep_cost.c, linked the same way): in an empty folder, one crowded with
# unrelated files and one with live runs, made by the tool in a fresh folder of the prefix's
# %TEMP% and removed again (the rmdir below fails if anything was left).
$CC "${windows_cflags[@]}" -I"$root/src" -DUNICODE -D_UNICODE -DWIN32_LEAN_AND_MEAN -municode \
  -o "$tools/sweep_cost.exe" "$root/bench/sweep_cost.c" "$launcher_lib" "$target_zstd/lib/libzstd.a" \
  $target_libraries -static -s
sweep_root=$(dirname "$cache_root")/morvex-bench-sweep
rm -rf "$sweep_root" && mkdir "$sweep_root"
(export "${straight_env[@]}" && "$wine64" "$tools/sweep_cost.exe" "$temp_dir\\morvex-bench-sweep" "$checks") \
  >"$results/sweep-cost.txt" || { echo "run.sh: sweep_cost exits with $?" >&2; exit 1; }
rmdir "$sweep_root"

# Wine's own trace of library loads: which DLLs each process of a start maps (the cached
# images' warm starts: their locations are filled above).
# mapped_libraries NAME COMMAND...: runs COMMAND once through the wrapper under Wine's trace of
# library loads and prints, for each of its processes, NAME, the process's order, the count of
# libraries it maps, the span from its first load to its last in ms, and the libraries.
mapped_libraries() {
  local name=$1
  shift
  WINEDEBUG=+timestamp,+pid,+loaddll "$W" "$@" 2>"$work/loaddll.txt" >/dev/null || true
  # Lines read "seconds:pid:tid:trace:loaddll:build_module Loaded L"path" at address: kind".
  awk -v name="$name" -F'"' '/Loaded/ {
      split($1, head, ":"); pid = head[2]; n = split($2, parts, /\\/); dll = tolower(parts[n])
      if (!(pid in first)) { first[pid] = head[1]; order[++count] = pid }
      last[pid] = head[1]; list[pid] = list[pid] " " dll; loads[pid]++ }
    END { for (i = 1; i <= count; i++) { p = order[i]
      printf "%s process%d %d %.0f%s\n", name, i, loads[p], (last[p] - first[p]) * 1000, list[p] } }' \
    "$work/loaddll.txt"
}
for run in "small.exe:$packed/small.exe" "loader.exe:$tools/loader.exe $small_dll" \
           "small-cached.exe:$packed/small-cached.exe" "app-cached.exe:$packed/app-cached.exe"; do
  mapped_libraries "${run%%:*}" ${run#*:}
done >"$results/loaddll.txt"

# One system call each (bench/call_cost.c) against the same program making none. Once each
# with Wine's trace, for its exit status and the libraries it maps, then timed in rounds; a
# call whose library is missing (status 3) is timed all the same: that is what trying it costs.
log "system calls"
declare -A call_status
for call in "${calls[@]}"; do
  name=${call%%:*}
  call_status[$name]=0
  (export "${straight_env[@]}" && WINEDEBUG=+loaddll "$wine64" "$tools/call-$name.exe") \
    2>"$work/loaddll-call.txt" >/dev/null || call_status[$name]=$?
  printf '%s %s%s\n' "$name" "${call_status[$name]}" \
    "$(awk -F'"' '/Loaded/ { n = split($2, parts, /\\/); printf " %s", tolower(parts[n]) }' "$work/loaddll-call.txt")"
done >"$results/calls.txt"
(export "${straight_env[@]}" && "$wine64" "$tools/compare-profile.exe") >"$results/profile-compare.txt" || true
for ((round = 1; round <= rounds_call; round++)); do
  for call in "${calls[@]}"; do
    name=${call%%:*}
    # Only the call that failed its traced run may fail here: any other failure is a fault.
    ignore=()
    [ "${call_status[$name]}" = 0 ] || ignore=(--ignore-failure)
    (export "${straight_env[@]}" && hyperfine --style basic -N "${ignore[@]}" --runs "$runs_call" --warmup "$warm_start" \
      --export-json "$results/call-$name.r$round.json" "$wine64 $tools/call-$name.exe") | grep -E 'Time|Range' || true
  done
done

# ------------------------------------------------------------------ 7. windows and writing the image
# The decoder window as list reports it: "..., window 2^N (...)".
for f in "$packed/app.exe" "$packed/many.exe" "$packed/small.exe"; do
  log2=$("$pack" list "$f" | sed -n 's/.*, window 2^\([0-9]*\) .*/\1/p')
  printf '%s 2^%s %s %s\n' "$(basename "$f")" "$log2" "$((1 << log2))" "$(stat -c %s "$f")"
done >"$results/windows-app.txt"
# The executable alone, from the attached data of "app" at the low level prepared beforehand:
# this packer copies a launcher image and writes the data into it, the one before linked it.
# Each packer's attached data is its own.
"$pack" -q -l "$level_low" -j "$threads" --write-attached-data "$variants/app-low.att" "$app_entry" "$corpus/app/files"
bench pack-image-only "$runs_pack_low" 0 "$pack -q --attached-data $variants/app-low.att -o $variants/image-only.exe"
"$before_pack" -q -l "$level_low" -j "$threads" --write-attached-data "$variants/app-low-before.att" \
  "$app_entry" "$corpus/app/files"
bench pack-image-only-before "$runs_pack_low" 0 \
  "$before_pack -q --attached-data $variants/app-low-before.att -o $variants/image-only-before.exe"

# ------------------------------------------------------------------ 8. size
log "size"
printf 'QOZ' >"$tools/empty.att"
"$pack" --attached-data "$tools/empty.att" -o "$variants/empty.exe"
mkdir -p "$variants/before"
"$before_pack" --attached-data "$tools/empty.att" -o "$variants/before/empty.exe"
printf 'empty-before.exe %s\n' "$(stat -c %s "$variants/before/empty.exe")" >"$results/size-before.txt"
# The GUI image linked once more as the Windows half links it, for its link map; it must come
# out byte for byte as the kit's.
$CC -o "$variants/launcher-gui-map.exe" "$launcher_main" "$launcher_lib" "$target_zstd/lib/libzstd.a" \
  "${image_link[@]}" $target_libraries -Wl,-Map,"$results/empty.map"
for subsystem in gui console; do
  printf 'launcher-%s.exe %s\n' "$subsystem" "$(stat -c %s "$kit/launcher-$subsystem.exe")"
done >"$results/size-kit.txt"
if cmp -s "$variants/launcher-gui-map.exe" "$kit/launcher-gui.exe"; then
  echo "map-link identical"
else
  echo "map-link differs"
fi >"$results/size-checks.txt"
x86_64-w64-mingw32-size -t "$launcher_main" "$launcher_lib" >"$results/size-launcher-objects.txt"
x86_64-w64-mingw32-size -t "$target_zstd/lib/libzstd.a" >"$results/size-zstd-objects.txt"
x86_64-w64-mingw32-size "$kit/launcher-gui.exe" >"$results/size-kit-gui.txt"
x86_64-w64-mingw32-size "$variants/empty.exe" >"$results/size-empty.txt"

# How the Windows half compiles one object, from its build files: the array SWITCHES gets the
# command's switches, less the compiler, the dependency file, the output and the source, and
# SOURCE the source.
compile_command() { # OBJECT SWITCHES SOURCE
  local -n switches_of=$2 source_of=$3
  local command words=() i
  command=$(ninja -C "$build/windows" -t commands "${1#"$build/windows/"}" | tail -n 1)
  read -ra words <<<"$command"
  switches_of=() source_of=
  for ((i = 1; i < ${#words[@]}; i++)); do
    case ${words[i]} in
      -MD) ;;
      -MT | -MF | -o) i=$((i + 1)) ;;
      -c) i=$((i + 1)) && source_of=${words[i]} ;;
      *) switches_of+=("${words[i]}") ;;
    esac
  done
  [ -n "$source_of" ] || { echo "run.sh: no compile command for $1 in $build/windows" >&2; exit 1; }
}
# Library variants, each a complete kit beside the real one, its objects compiled again from
# src/ with the build's own commands: as they are (a check), without the build's choice of the
# system C library's printf family (mingw-w64's C99 one is the default), with zstd's decoder
# built with both Huffman and both sequence decoders (faster, larger), and with zstd built with
# all its own size switches at -Os (minify). Each kit's images are linked as the Windows half
# links its own: the image's object, the library's members in the library's order, zstd.
# With kit_added_switches set (words), each object is compiled with them as well.
launcher_kit() { # NAME ZSTD_LIB [SWITCH_LEFT_OUT...]
  local name=$1 zstd_lib=$2 dir=$variants/kit-$1
  shift 2
  mkdir -p "$dir/obj"
  local objects=() member object switches source kept switch left_out subsystem
  for member in $(x86_64-w64-mingw32-ar t "$launcher_lib"); do
    # The newest object of that name: a build tree may keep one of a source since moved.
    compile_command "$(find "$build/windows/src" -path '*/morvex-launcher.dir/*' -name "$member" -printf '%T@ %p\n' |
      sort -n | tail -n 1 | cut -d' ' -f2-)" switches source
    kept=()
    for switch in "${switches[@]}"; do
      for left_out in "$@"; do [ "$switch" = "$left_out" ] && continue 2; done
      kept+=("$switch")
    done
    object=$dir/obj/$member
    $CC "${kept[@]}" ${kit_added_switches:-} -c -o "$object" "$source"
    objects+=("$object")
  done
  compile_command "$launcher_main" switches source
  $CC "${switches[@]}" ${kit_added_switches:-} -c -o "$dir/obj/main.c.obj" "$source"
  rm -f "$dir/obj/libmorvex-launcher.a"
  x86_64-w64-mingw32-ar rcs "$dir/obj/libmorvex-launcher.a" "${objects[@]}"
  for subsystem in gui:-mwindows console:-mconsole; do
    $CC -o "$dir/launcher-${subsystem%%:*}.exe" "$dir/obj/main.c.obj" "$dir/obj/libmorvex-launcher.a" "$zstd_lib" \
      "${image_flags[@]}" "${subsystem#*:}" $target_libraries
  done
  # The rest of the kit as the build made it: only the launcher images vary.
  cp "$kit/app.manifest.in" "$kit/morvex-run.dll" "$dir/"
  cmake -DKIT_DIR="$dir" -DVERSION="$version" \
    -DFILES="launcher-gui.exe;launcher-console.exe;morvex-run.dll;app.manifest.in" \
    -P "$root/cmake/write-kit-stamp.cmake"
  "$pack" --kit "$dir" --attached-data "$tools/empty.att" -o "$variants/empty-$name.exe"
  printf '%s %s %s\n' "$name" "$(stat -c %s "$dir/launcher-gui.exe")" "$(stat -c %s "$variants/empty-$name.exe")" \
    >>"$results/size-variant-kits.txt"
}
zstd_variant() { # NAME MAKE_ARGUMENTS...: a decoder-only zstd from the build's source
  local name=$1
  shift
  rm -rf "$variants/zstd-$name" && mkdir -p "$variants/zstd-$name/include"
  cp -R "$zstd_source/lib" "$variants/zstd-$name/lib"
  make -s -C "$variants/zstd-$name/lib" -j"$threads" libzstd.a "$@" >/dev/null 2>&1
  cp "$variants/zstd-$name/lib/zstd.h" "$variants/zstd-$name/lib/zstd_errors.h" "$variants/zstd-$name/include/"
  echo "$variants/zstd-$name/lib/libzstd.a"
}
# The build's switches for the target without the single-decoder ones.
zstd_target=("CC=$zstd_cc" "AR=$zstd_ar" "${zstd_decoder[@]}" "${zstd_target_system[@]}")
zstd_full=$(zstd_variant full "${zstd_target[@]}")
zstd_minify=$(zstd_variant minify "${zstd_target[@]}" ZSTD_LIB_MINIFY=1 "MOREFLAGS=-ffunction-sections -fdata-sections")
launcher_kit as-built "$target_zstd/lib/libzstd.a"
launcher_kit mingw-printf "$target_zstd/lib/libzstd.a" -D__USE_MINGW_ANSI_STDIO=0
launcher_kit zstd-full "$zstd_full"
launcher_kit zstd-minify "$zstd_minify"
if cmp -s "$variants/kit-as-built/launcher-gui.exe" "$kit/launcher-gui.exe" &&
   cmp -s "$variants/kit-as-built/launcher-console.exe" "$kit/launcher-console.exe"; then
  echo "as-built identical"
else
  echo "as-built differs"
fi >>"$results/size-checks.txt"
for f in "$variants"/empty.exe "$variants"/empty-*.exe; do
  printf '%s %s\n' "$(basename "$f")" "$(stat -c %s "$f")"
done >"$results/size-variants.txt"
# The smallest variant must still work: pack small with it and run it once.
"$pack" --kit "$variants/kit-zstd-minify" "${small_args[@]}" -o "$variants/small-minify.exe"
"$W" "$variants/small-minify.exe" && echo "small-minify ok" >>"$results/size-variants-check.txt"
bench_straight start-packed-minify "$runs_start" "$warm_start" "$wine64 $variants/small-minify.exe"

# ------------------------------------------------------------------ 9. the progress window
log "the progress window"
# "small" with the launcher as built and without the progress code (its objects compiled again
# with MORVEX_NO_PROGRESS_FEATURE, which makes beginning a progress a no-op and leaves the
# window's and the line's code out of the image), packed alike: timed as the start-up rows are,
# in rounds, the two taking turns, and each once under Wine's trace of library loads.
kit_added_switches=-DMORVEX_NO_PROGRESS_FEATURE launcher_kit no-progress-code "$target_zstd/lib/libzstd.a"
for kit_name in as-built no-progress-code; do
  "$pack" -q --kit "$variants/kit-$kit_name" -j "$threads" "${small_args[@]}" -o "$variants/small-$kit_name.exe"
done
for ((round = 1; round <= rounds_start; round++)); do
  order=(as-built no-progress-code)
  [ $((round % 2)) = 1 ] || order=(no-progress-code as-built)
  for kit_name in "${order[@]}"; do
    bench_straight "start-small-$kit_name.r$round" "$runs_start" "$warm_start" "$wine64 $variants/small-$kit_name.exe"
  done
done
for kit_name in as-built no-progress-code; do
  mapped_libraries "small-$kit_name.exe" "$variants/small-$kit_name.exe"
done >"$results/progress-loaddll.txt"

# The window needs a display: an Xvfb server of the bench's own (the tests' display.sh) and a
# prefix of the bench's own on it, booted outside any measurement, whose desktop is held open
# for the display's life as a user's session holds it (wine-run --keep-desktop), so that no
# start pays for starting it.
display_dir=$work/display
W_display=$work/wine-run-display
sh "$root/tests/launcher/support/display.sh" start "$display_dir"
printf '#!/bin/sh\nDISPLAY=:%s MORVEX_WINEPREFIX=%s exec %s "$@"\n' "$(cat "$display_dir/number")" \
  "$work/wine-display" "$root/scripts/wine-run" >"$W_display"
chmod +x "$W_display"
trap '"$W" --stop; sh "$root/tests/launcher/support/display.sh" stop "$display_dir" "$W_display"' EXIT
"$W_display" cmd /c exit 0
"$W_display" --keep-desktop "$build/bin/desktop_keeper.exe"
# "app" and "many" (the attached data of section 1's images) each as one image that shows the
# window and one packed with --no-progress, the same otherwise. bench/progress_cost.c starts
# them, with the null device as their standard handles, and looks for the window: every
# millisecond from the start until it is first seen visible (its first paint follows within the
# same call of the window's thread), and every 100 ms, both images alike, when the whole
# per-run starts are compared, taking turns. Where "app" unpacks in well under a second the
# window may never show (a start nearly done at the threshold shows nothing); "many", whose
# unpack takes tens of seconds, shows it, and gets fewer runs.
$CC "${windows_cflags[@]}" -I"$root/src" -DUNICODE -D_UNICODE -municode -o "$tools/progress_cost.exe" \
  "$root/bench/progress_cost.c" -static -s
# "app-splash" is "app" with the tests' splash picture, whose window shows from the first moment:
# the time to a window's first paint on "app", and what a window up for the whole unpack costs it.
for c in app app-splash many; do
  attached=$variants/app-checksum.att runs=$runs_progress rounds=$rounds_progress splash=()
  [ "$c" = many ] && attached=$variants/many.att runs=$runs_progress_many rounds=$rounds_progress_many
  [ "$c" = app-splash ] && splash=(--splash "$build/bin/fixtures/splash/splash.bmp")
  "$pack" -q --name "${c%-splash}" "${splash[@]}" --attached-data "$attached" -o "$variants/$c-progress.exe"
  "$pack" -q --name "${c%-splash}" --no-progress --attached-data "$attached" -o "$variants/$c-no-progress.exe"
  for which in progress no-progress; do
    printf '%s-%s %s\n' "$c" "$which" "$("$pack" list "$variants/$c-$which.exe" | sed -n 's/^progress: //p')"
  done >>"$results/progress-listed.txt"
  "$W_display" "$tools/progress_cost.exe" first-shown "$(winpath "$variants/$c-progress.exe")" "$runs" \
    >"$results/progress-first-shown-$c.txt"
  "$W_display" "$tools/progress_cost.exe" against "$(winpath "$variants/$c-progress.exe")" \
    "$(winpath "$variants/$c-no-progress.exe")" "$rounds" >"$results/progress-against-$c.txt"
done
sh "$root/tests/launcher/support/display.sh" stop "$display_dir" "$W_display"
trap '"$W" --stop' EXIT

# ------------------------------------------------------------------ 10. decoder hot path on the host
log "decoder hot path"
host_zstd() { # NAME MAKE_ARGUMENTS...
  local name=$1
  shift
  zstd_variant "host-$name" "${zstd_decoder[@]}" "$@"
}
for v in as-built full minify; do
  case $v in
    minify) lib=$(host_zstd $v ZSTD_LIB_MINIFY=1) ;;
    as-built) lib=$(host_zstd $v "${zstd_single_decoder[@]}" "${zstd_sections[@]}") ;;
    *) lib=$(host_zstd $v) ;;
  esac
  gcc -O2 -I"$(dirname "$lib")" -o "$tools/decode_bench-$v" "$root/bench/decode_bench.c" "$lib"
  printf '%s %s\n' "$v" "$("$tools/decode_bench-$v" "$packed/app.exe" 3)" >>"$results/decode.txt"
done
perf record -q -o "$work/decode.perf" "$tools/decode_bench-as-built" "$packed/app.exe" 1 >/dev/null 2>&1 &&
  perf report -i "$work/decode.perf" --stdio --sort symbol 2>/dev/null | grep -E '^ +[0-9]' | head -n 8 \
    >"$results/decode-profile.txt" || true

# ------------------------------------------------------------------ 11. the report
log "report"
{
  echo "cpu $(lscpu | sed -n 's/^Model name: *//p' | head -n 1)"
  echo "cores $threads"
  echo "memory $(free -g | awk '/^Mem:/ {print $2}') GiB"
  echo "os $(. /etc/os-release && echo "$PRETTY_NAME"), kernel $(uname -r)"
  echo "wine $("$W" --version 2>/dev/null || echo unknown)"
  echo "tools $(hyperfine --version), zstd $(zstd --version | sed 's/.*\(v[0-9.]*\).*/\1/'), $(xz --version | head -n 1), Zip $(zip -v | sed -n 's/^This is Zip \([^ ]*\).*/\1/p'), $(tar --version | head -n 1), GNU time $(dpkg-query -W -f='${Version}' time)"
  echo "load at the start $load_start, at the end $(cut -d' ' -f1-3 /proc/loadavg)"
  echo "date $(date -u +%Y-%m-%dT%H:%MZ)"
  echo "quick $quick"
  echo "levels $level_high $level_low"
  echo "before $before_commit"
  echo "runs unpack_app=$runs_unpack unpack_many=$runs_unpack_many pack_high=$runs_pack_high pack_low=$runs_pack_low start=${rounds_start}x$runs_start (warm-up $warm_start a round) start_app=${rounds_start_app}x1 progress_first_shown=app:$runs_progress,many:$runs_progress_many progress_against=app:${rounds_progress}x2,many:${rounds_progress_many}x2 checks=$checks"
} >"$results/machine.txt"
python3 "$root/bench/report.py" "$results" "$(dirname "$out_md")/BENCHMARKS-startup.svg" >"$out_md"
echo "wrote $out_md"
