#!/usr/bin/env bash
# Builds zstd for x86_64-w64-mingw32 into the build cache, in one of two variants: the
# launcher's, decompression only (the default), and the Windows packer's, compression and
# decompression with worker threads (--full).
# Source: $ZSTD_SOURCE_DIR when set, else Debian's libzstd source package, the one the
# host packer's libzstd is built from, so that both packers write the same frames.
# Result: $MORVEX_CACHE_DIR/zstd-mingw-KEY/{include,lib/libzstd.a}, or zstd-mingw-full-KEY/
# for --full, KEY naming the variant's switches, so that worktrees building with different
# switches never rebuild or take each other's library; each is rebuilt only when the source
# version or the compiler changes.
#
#   build-zstd.sh [--full] --print SETTING   prints one setting of that variant's build
#                                   and builds nothing, for the build files and the
#                                   benchmarks: cache, prefix, source (directories), cc, ar,
#                                   decoder-switches, target-switches, single-decoder-switches,
#                                   section-switches
#                                   (make switches, one a line)
set -euo pipefail

variant=decoder
if [ "${1:-}" = --full ]; then
  variant=full
  shift
fi

cache=${MORVEX_CACHE_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/morvex-onefile}
cc=x86_64-w64-mingw32-gcc-posix
ar=x86_64-w64-mingw32-ar
# zstd's own library switches: decoder only, no legacy formats, no dictionary builder;
# then one of each decoder: one Huffman and one sequence decoder instead of two of each,
# and each hot loop compiled once instead of a second time for processors with BMI2, with
# no error texts (the launcher names no decoder error). The second ones are variants for
# speed that cost about 80 KB in every packed executable, while unpacking spends its time
# creating files, not decoding (BENCHMARKS.md measures both).
decoder_switches=(ZSTD_LIB_COMPRESSION=0 ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0
                  ZSTD_LEGACY_SUPPORT=0 ZSTD_NO_ASM=1)
target_switches=(TARGET_SYSTEM=Windows_NT)
single_decoder_switches=(HUF_FORCE_DECOMPRESS_X1=1 ZSTD_FORCE_DECOMPRESS_SEQUENCES_SHORT=1
                         ZSTD_STRIP_ERROR_STRINGS=1)
# How the decoder's objects are compiled for the launcher's link: each function in a section
# of its own and without unwind tables, since the PE linker keeps every function that has an
# entry in .pdata, and so every function of zstd's, used or not (about 20 KB: the streaming
# and dictionary calls, XXH32, ...). Without unwind tables gcc no longer takes the stack as
# 16-byte aligned on entry and realigns it through a frame pointer in the hot loops (1 % slower
# under Wine); the Windows x64 convention does align it, which the last switch tells gcc, and
# then each function's code is the one it was. The launcher catches no exception, and a
# fault in the decoder still ends the process with the fault's code.
section_switches=("MOREFLAGS=-DDYNAMIC_BMI2=0 -ffunction-sections -fno-asynchronous-unwind-tables -mincoming-stack-boundary=4")
# The packer's: the whole library but the parts it never calls (dictionaries, legacy
# frames), with the worker threads that its compression level relies on; zstd's own
# threads on Windows. No assembly, whose source is written for ELF targets only.
full_switches=(ZSTD_LIB_DICTBUILDER=0 ZSTD_LIB_DEPRECATED=0 ZSTD_LEGACY_SUPPORT=0 ZSTD_NO_ASM=1
               CPPFLAGS_STATLIB=-DZSTD_MULTITHREAD)
if [ "$variant" = full ]; then
  switches=("${full_switches[@]}" "${target_switches[@]}")
  name=zstd-mingw-full
else
  switches=("${decoder_switches[@]}" "${target_switches[@]}" "${single_decoder_switches[@]}"
            "${section_switches[@]}")
  name=zstd-mingw
fi
prefix=$cache/$name-$(printf '%s\n' "${switches[@]}" | sha256sum | cut -c1-12)

# The source tree a build takes, or nothing when none has been fetched yet.
find_source() {
  if [ -n "${ZSTD_SOURCE_DIR:-}" ]; then
    (cd "$ZSTD_SOURCE_DIR" && pwd)
  else
    find "$cache/src" -mindepth 1 -maxdepth 1 -type d -name 'libzstd-*' 2>/dev/null | sort | tail -n 1 || true
  fi
}

if [ $# -gt 0 ]; then
  [ $# -eq 2 ] && [ "$1" = --print ] || { echo "usage: build-zstd.sh [--full] [--print SETTING]" >&2; exit 2; }
  case $2 in
    cache) echo "$cache" ;;
    prefix) echo "$prefix" ;;
    source)
      src=$(find_source)
      [ -f "$src/lib/zstd.h" ] || { echo "build-zstd: no zstd source tree yet (run build-zstd.sh)" >&2; exit 1; }
      echo "$src" ;;
    cc) echo "$cc" ;;
    ar) echo "$ar" ;;
    decoder-switches) printf '%s\n' "${decoder_switches[@]}" ;;
    target-switches) printf '%s\n' "${target_switches[@]}" ;;
    single-decoder-switches) printf '%s\n' "${single_decoder_switches[@]}" ;;
    section-switches) printf '%s\n' "${section_switches[@]}" ;;
    *) echo "build-zstd: no setting called $2" >&2; exit 2 ;;
  esac
  exit 0
fi

mkdir -p "$cache"
src=$(find_source)
if [ -z "${ZSTD_SOURCE_DIR:-}" ] && { [ -z "$src" ] || [ ! -f "$src/lib/zstd.h" ]; }; then
  rm -rf "$cache/src" && mkdir -p "$cache/src"
  echo "build-zstd: fetching Debian's libzstd source"
  (cd "$cache/src" && apt-get source -q libzstd </dev/null >/dev/null 2>"$cache/src/apt-source.log") \
    || { cat "$cache/src/apt-source.log" >&2; exit 1; }
  src=$(find_source)
fi
[ -f "$src/lib/zstd.h" ] || { echo "build-zstd: no zstd source tree at $src" >&2; exit 1; }

version=$(sed -n 's/^#define ZSTD_VERSION_\(MAJOR\|MINOR\|RELEASE\) *\([0-9]*\).*/\2/p' "$src/lib/zstd.h" | paste -sd.)
stamp="$version|$src|$($cc --version | head -n 1)|${switches[*]}"
if [ -f "$prefix/lib/libzstd.a" ] && [ "$(cat "$prefix/stamp" 2>/dev/null)" = "$stamp" ]; then
  exit 0
fi

echo "build-zstd: building zstd $version ($variant) for x86_64-w64-mingw32"
work=$prefix-work
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix/lib" "$prefix/include"
# Build in a copy so that a user's source tree is never written to.
cp -R "$src/lib" "$work/lib"
make -s -C "$work/lib" -j"$(nproc)" libzstd.a CC="$cc" AR="$ar" "${switches[@]}" >/dev/null
cp "$work/lib/libzstd.a" "$prefix/lib/"
cp "$work/lib/zstd.h" "$work/lib/zstd_errors.h" "$prefix/include/"
rm -rf "$work"
printf '%s\n' "$stamp" > "$prefix/stamp"
