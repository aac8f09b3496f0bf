#!/usr/bin/env python3
"""Prints the table of Macintosh language names in core/media/Mp4Language.cpp.

Writes a short AAC file with ffmpeg, patches the language field of its media
header box (mdhd) with every code from 0 to 0x3FF, and records the "language"
tag that ffprobe (libavformat) shows for each. Takes a minute or so.

Usage: scripts/mp4-mac-languages.py
"""
import os
import struct
import subprocess
import sys
import tempfile

CONTAINERS = {b"moov", b"trak", b"mdia"}


def find_box(data, start, end, path):
    """Offset of the payload of the box at `path` (a list of types)."""
    at = start
    while end - at >= 8:
        size, kind = struct.unpack(">I4s", data[at:at + 8])
        header = 8
        if size == 1:
            size = struct.unpack(">Q", data[at + 8:at + 16])[0]
            header = 16
        elif size == 0:
            size = end - at
        if size < header or at + size > end:
            break
        if kind == path[0]:
            if len(path) == 1:
                return at + header
            if kind in CONTAINERS:
                return find_box(data, at + header, at + size, path[1:])
        at += size
    sys.exit("no %s box" % b"/".join(path).decode())


def main():
    with tempfile.TemporaryDirectory() as folder:
        source = os.path.join(folder, "source.mp4")
        subprocess.run(["ffmpeg", "-nostdin", "-v", "error", "-f", "lavfi", "-i",
                        "sine=duration=0.1", "-c:a", "aac", "-map_metadata", "-1", "-y", source],
                       check=True)
        data = bytearray(open(source, "rb").read())
        mdhd = find_box(data, 0, len(data), [b"moov", b"trak", b"mdia", b"mdhd"])
        # version and flags (4), then times, timescale and duration (4 or 8 each)
        field = mdhd + 4 + (28 if data[mdhd] == 1 else 16)
        patched = os.path.join(folder, "patched.mp4")
        names = []
        for code in range(0x400):
            data[field:field + 2] = struct.pack(">H", code)
            open(patched, "wb").write(data)
            shown = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "a:0",
                                    "-show_entries", "stream_tags=language", "-of",
                                    "default=noprint_wrappers=1:nokey=1", patched],
                                   check=True, capture_output=True, text=True).stdout
            names.append(shown.rstrip("\n"))  # "hr " and others end in a space
    last = max(code for code, name in enumerate(names) if name)
    if any(names[last + 1:]):
        sys.exit("names after the last one")
    cells = ['"%s",' % name for name in names[:last + 1]]
    for row in range(0, len(cells), 10):
        print("    " + " ".join("%-6s" % cell for cell in cells[row:row + 10]).rstrip() +
              "  // %d-" % row)


if __name__ == "__main__":
    main()
