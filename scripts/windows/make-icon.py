#!/usr/bin/python3
"""Makes the Windows program's icon from the product's SVG icon.

    scripts/windows/make-icon.py app/tray/qelmediaserver.svg \
        app/QelMediaServer_windows/QelMediaServer.ico

Renders the SVG with GdkPixbuf (librsvg's loader, Debian's python3-gi,
gir1.2-gdkpixbuf-2.0 and librsvg2-common) at 256, 48, 32, 24 and 16 pixels
and packs the images into one .ico. Every image is stored as PNG, which
Windows reads since Vista; a 256-pixel image in the older bitmap form alone
would take 256 KB. The result is committed; run this again only when the
SVG changes.
"""
import struct
import sys

import gi

gi.require_version("GdkPixbuf", "2.0")
from gi.repository import GdkPixbuf  # noqa: E402

SIZES = (256, 48, 32, 24, 16)


def render_png(svg_path, size):
    pixbuf = GdkPixbuf.Pixbuf.new_from_file_at_size(svg_path, size, size)
    ok, data = pixbuf.save_to_bufferv("png", [], [])
    if not ok:
        raise RuntimeError(f"cannot encode the {size}-pixel image")
    return data


def pack_ico(images):
    # ICONDIR, then one ICONDIRENTRY per image, then the images; a width or
    # height of 256 is written as 0.
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = len(header) + 16 * len(images)
    entries = b""
    for size, data in images:
        side = 0 if size == 256 else size
        entries += struct.pack("<BBBBHHII", side, side, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    return header + entries + b"".join(data for _, data in images)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    svg_path, ico_path = sys.argv[1:]
    images = [(size, render_png(svg_path, size)) for size in SIZES]
    with open(ico_path, "wb") as out:
        out.write(pack_ico(images))


if __name__ == "__main__":
    main()
