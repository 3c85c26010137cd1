#!/usr/bin/env python3
"""Reads the frame window of a packed image, and writes attached data with a chosen window.

  attached.py window IMAGE                 the window descriptor byte and the window size
  attached.py write OUT LEVEL WLOG ENTRY DIR
      the record stream of ENTRY and DIR, in the packer's order, compressed by the zstd
      command line with that level and window log, laid out as attached data (header,
      frame, zero fill, trailer) for `morvex-pack --attached-data`
"""
import os
import struct
import subprocess
import sys

HEADER = b"QOZ"
FRAME_MAGIC = b"\x28\xb5\x2f\xfd"
TRAILER_SIZE = 8


def frame_window(data):
    """(descriptor byte, window bytes) of the first frame after the header."""
    at = data.find(HEADER + FRAME_MAGIC)
    if at < 0:
        raise SystemExit("no attached data found")
    descriptor = data[at + 7]
    if descriptor & 0x20:  # single segment: the content size is the window
        raise SystemExit("single-segment frame: no window descriptor")
    window = data[at + 8]
    exponent, mantissa = window >> 3, window & 7
    base = 1 << (10 + exponent)
    return window, base + base // 8 * mantissa


def records(entry, directory):
    """(name, path) in the packer's order: the entry, then the tree depth first, entries of
    each directory sorted by their byte names."""
    yield os.path.basename(entry), entry

    def walk(path, prefix):
        for name in sorted(os.listdir(path), key=os.fsencode):
            full = os.path.join(path, name)
            if os.path.isdir(full):
                yield from walk(full, prefix + "\\" + name)
            else:
                yield prefix + "\\" + name, full

    yield from walk(directory, os.path.basename(os.path.normpath(directory)))


def write_attached(out, level, window_log, entry, directory):
    command = ["zstd", "-q", "-c", f"-{level}", "-T0", "--no-check", f"--zstd=wlog={window_log}"]
    if level > 19:
        command.insert(1, "--ultra")
    with open(out, "wb") as sink:
        sink.write(HEADER)
        sink.flush()
        # Fed through a pipe, so the frame announces no content size, as the packer's.
        zstd = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=sink)
        for name, path in records(entry, directory):
            size = os.path.getsize(path)
            zstd.stdin.write(name.encode("utf-16-le") + b"\0\0" + struct.pack("<Q", size))
            with open(path, "rb") as source:
                zstd.stdin.write(source.read())
        zstd.stdin.write(b"\0\0")
        zstd.stdin.close()
        if zstd.wait() != 0:
            raise SystemExit("zstd failed")
    written = os.path.getsize(out)
    with open(out, "ab") as sink:
        fill = (TRAILER_SIZE - written % TRAILER_SIZE) % TRAILER_SIZE
        sink.write(b"\0" * fill)
        sink.write(struct.pack("<Q", written + fill))


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "window":
        with open(sys.argv[2], "rb") as image:
            descriptor, window = frame_window(image.read())
        print(f"0x{descriptor:02x} {window}")
    elif len(sys.argv) == 7 and sys.argv[1] == "write":
        write_attached(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5], sys.argv[6])
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
