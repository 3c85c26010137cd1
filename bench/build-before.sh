#!/usr/bin/env bash
# Builds the packer of an earlier commit and its kit, for bench/run.sh's before-and-after
# rows: the tree comes from `git archive` (the repository is only read), its host half
# gives morvex-pack and morvex-fixtures, and its Windows half is configured directly with
# the settings its top CMakeLists.txt hands its external project, to build the launcher
# library alone, whose post-build step writes the kit beside that packer.
#
#   build-before.sh COMMIT DIR TARGET_ZSTD
#
# DIR/build/bin/morvex-pack is the result. A second call with the same commit and the same
# target zstd (its own build stamp) reuses DIR as it is.
set -euo pipefail
[ $# -eq 3 ] || { echo "usage: build-before.sh COMMIT DIR TARGET_ZSTD" >&2; exit 2; }
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "$1^{commit}")
dir=$2 target_zstd=$3
src=$dir/src build=$dir/build
key="$commit $(sha256sum <"$target_zstd/stamp" | cut -c1-16)"
if [ "$(cat "$dir/ready" 2>/dev/null)" = "$key" ] && [ -x "$build/bin/morvex-pack" ]; then
  exit 0
fi

echo "build-before: building the packer of ${commit:0:7} and its kit in $dir"
rm -rf "$dir" && mkdir -p "$src"
git -C "$root" archive "$commit" | tar -x -C "$src"
# No build type: the old tree picks its own default for both halves, as for its external
# project.
cmake -S "$src" -B "$build" -G Ninja "-DMORVEX_TARGET_ZSTD=$target_zstd" >/dev/null
cmake --build "$build" -j"$(nproc)" --target morvex-pack morvex-fixtures >/dev/null
# The kit directory and the tools as the old tree's own build lays them out.
cmake -S "$src" -B "$build/windows" -G Ninja \
  "-DCMAKE_TOOLCHAIN_FILE=$src/cmake/mingw-w64-x86_64.cmake" \
  -DMORVEX_WERROR=OFF \
  "-DMORVEX_WINE_RUN=$build/wine-run" \
  "-DMORVEX_TARGET_ZSTD=$target_zstd" \
  "-DMORVEX_BIN_DIR=$build/bin" \
  "-DMORVEX_KIT_DIR=$build/lib/morvex-onefile" \
  "-DMORVEX_PACK=$build/bin/morvex-pack" \
  "-DMORVEX_FIXTURES=$build/bin/morvex-fixtures" >/dev/null
cmake --build "$build/windows" -j"$(nproc)" --target morvex-launcher >/dev/null
[ -f "$build/lib/morvex-onefile/libmorvex-launcher.a" ] ||
  { echo "build-before: the old build wrote no kit in $build/lib/morvex-onefile" >&2; exit 1; }
echo "$key" >"$dir/ready"
