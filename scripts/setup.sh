#!/usr/bin/env bash
# Installs what building and testing need on a Debian 12 machine, and builds the
# target's zstd into the build cache: the launcher's decoder and the Windows packer's
# full library. Idempotent: a second run that finds
# everything in place costs a few dpkg queries and returns.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")

packages=(
  cmake make ninja-build pkg-config dpkg-dev
  gcc-mingw-w64-x86-64-posix g++-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
  mingw-w64-x86-64-dev mingw-w64-tools
  clang lld llvm  # examples/msvc-abi: clang for the MSVC target, lld-link, llvm-dlltool
  wine64
  libzstd-dev zstd googletest libgtest-dev libcli11-dev
  zlib1g-dev libz-mingw-w64-dev  # the packers' inflate of PNG splash pictures
  osslsigncode openssl strace
  xvfb  # the progress window's tests: a display for Wine's X11 driver
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

as_root() { if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi; }

# apt-get source needs a deb-src line for the machine's own suite.
ensure_deb_src() {
  if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
    return 1
  fi
  local suite
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  as_root tee /etc/apt/sources.list.d/morvex-deb-src.sources >/dev/null <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
  return 0
}

need_update=0
ensure_deb_src && need_update=1
[ ${#missing[@]} -gt 0 ] && need_update=1
if [ "$need_update" -eq 1 ]; then
  as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q </dev/null
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "${missing[@]}" </dev/null
fi

"$here/build-zstd.sh"
"$here/build-zstd.sh" --full
