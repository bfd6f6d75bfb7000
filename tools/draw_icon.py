#!/usr/bin/python3
"""Draws the application icon and writes every form of it into resources/icons.

quillark-<N>.png  for N in 32, 16, 24, 48, 64, 256 (32-bit RGBA)
quillark.ico      the six PNG images in that order (the Windows icon group)
quillark-32.rgba  the 32-pixel image as raw RGBA rows, the window icon

Run with Debian's Python (python3-pil): /usr/bin/python3 tools/draw_icon.py
"""
import pathlib
import struct

from PIL import Image, ImageDraw

SIZES = [32, 16, 24, 48, 64, 256]
OUT = pathlib.Path(__file__).resolve().parent.parent / "resources" / "icons"
BASE = 1024


def master():
    im = Image.new("RGBA", (BASE, BASE), (0, 0, 0, 0))
    d = ImageDraw.Draw(im)
    # A teal tile with a white ring and a quill-like stroke through it.
    d.rounded_rectangle((40, 40, BASE - 40, BASE - 40), radius=200, fill=(23, 92, 112, 255))
    d.ellipse((210, 190, 800, 780), outline=(255, 255, 255, 255), width=120)
    d.polygon([(560, 560), (650, 470), (900, 860), (840, 920)], fill=(255, 255, 255, 255))
    d.ellipse((440, 400, 580, 540), fill=(244, 180, 60, 255))
    return im


def main():
    OUT.mkdir(parents=True, exist_ok=True)
    big = master()
    pngs = {}
    for size in SIZES:
        im = big.resize((size, size), Image.LANCZOS)
        path = OUT / f"quillark-{size}.png"
        im.save(path, format="PNG", optimize=True)
        pngs[size] = path.read_bytes()
        if size == 32:
            # The window icon: exactly the pixels that the 32-pixel PNG decodes to.
            (OUT / "quillark-32.rgba").write_bytes(Image.open(path).convert("RGBA").tobytes())

    header = struct.pack("<HHH", 0, 1, len(SIZES))
    offset = len(header) + 16 * len(SIZES)
    entries, data = b"", b""
    for size in SIZES:
        png = pngs[size]
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    (OUT / "quillark.ico").write_bytes(header + entries + data)


if __name__ == "__main__":
    main()
