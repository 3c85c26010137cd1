#!/usr/bin/env python3
"""Reads the frame window of a packed image.

  attached.py window IMAGE                 the window descriptor byte and the window size
"""
import sys

HEADER = b"QOZ"
FRAME_MAGIC = b"\x28\xb5\x2f\xfd"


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


def main():
    if len(sys.argv) == 3 and sys.argv[1] == "window":
        with open(sys.argv[2], "rb") as image:
            descriptor, window = frame_window(image.read())
        print(f"0x{descriptor:02x} {window}")
    else:
        raise SystemExit(__doc__)


if __name__ == "__main__":
    main()
