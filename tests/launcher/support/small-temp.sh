#!/bin/sh
# The small file systems of the disk tests, mounted before them and unmounted after:
# DIR/full, a 1 MiB tmpfs that an unpacking fills, and DIR/read-only, one that cannot be
# written. Mounting needs root, as CI has; without it the disk tests fail and say so.
set -eu
dir=$2
unmount() {
  for m in full read-only; do
    if mountpoint -q "$dir/$m"; then umount "$dir/$m"; fi
  done
}
case $1 in
mount)
  unmount
  mkdir -p "$dir/full" "$dir/read-only"
  if [ "$(id -u)" -ne 0 ]; then
    echo "small-temp: not root, nothing mounted" >&2
    exit 0
  fi
  mount -t tmpfs -o size=1m tmpfs "$dir/full"
  mount -t tmpfs -o ro,size=64k tmpfs "$dir/read-only"
  ;;
unmount)
  unmount
  ;;
esac
