#!/usr/bin/python3
"""Builds the icon font Vellomark and its style sheet from glyphs.json.

Writes Vellomark.{ttf,woff,woff2,eot,svg} into the wizard's fonts/ folder and
styles/fonts.css beside it. The output depends on glyphs.json alone (fixed
time stamps, no tool versions in the files), so running it again changes
nothing; `--check` rebuilds into a temporary folder and fails on any
difference from the committed files.

Needs Debian's python3-fonttools and python3-brotli (run with /usr/bin/python3)
and mkeot from eot-utils.
"""

import argparse
import filecmp
import json
import pathlib
import subprocess
import sys
import tempfile

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen
from fontTools.ttLib import TTFont

HERE = pathlib.Path(__file__).resolve().parent
ROOT = HERE.parent.parent
WWW = ROOT / "frontend" / "quillark" / "www"

# 2024-01-01 00:00:00 UTC in the font's own epoch (seconds since 1904-01-01).
TIMESTAMP = 3786825600


def load_source(path):
    with open(path, encoding="utf-8") as source:
        return json.load(source)


def build_ttf(src):
    family = src["family"]
    glyphs = src["glyphs"]
    order = [".notdef"] + [g["name"] for g in glyphs]

    builder = FontBuilder(src["unitsPerEm"], isTTF=True)
    builder.font.recalcTimestamp = False
    builder.setupGlyphOrder(order)
    builder.setupCharacterMap({int(g["codepoint"], 16): g["name"] for g in glyphs})

    outlines = {".notdef": TTGlyphPen(None).glyph()}
    metrics = {".notdef": (src["unitsPerEm"], 0)}
    for glyph in glyphs:
        pen = TTGlyphPen(None)
        for contour in glyph["contours"]:
            pen.moveTo(tuple(contour[0]))
            for point in contour[1:]:
                pen.lineTo(tuple(point))
            pen.closePath()
        outline = pen.glyph()
        outlines[glyph["name"]] = outline
        outline.recalcBounds(None)
        metrics[glyph["name"]] = (glyph["advance"], outline.xMin)
    builder.setupGlyf(outlines)
    builder.setupHorizontalMetrics(metrics)

    ascent, descent = src["ascent"], src["descent"]
    builder.setupHorizontalHeader(ascent=ascent, descent=-descent)
    builder.setupNameTable(
        {
            "familyName": family,
            "styleName": "Regular",
            "uniqueFontIdentifier": f"{family} Regular {src['version']}",
            "fullName": family,
            "psName": family,
            "version": f"Version {src['version']}",
        }
    )
    builder.setupOS2(
        sTypoAscender=ascent,
        sTypoDescender=-descent,
        sTypoLineGap=0,
        usWinAscent=ascent,
        usWinDescent=descent,
        fsType=0,
        achVendID="    ",
        usWeightClass=400,
        ulUnicodeRange1=0,
        ulUnicodeRange2=1 << 28,  # bit 60: private use area
        ulCodePageRange1=1,
    )
    builder.setupPost()
    builder.setupHead(unitsPerEm=src["unitsPerEm"], created=TIMESTAMP, modified=TIMESTAMP)
    builder.updateHead(created=TIMESTAMP, modified=TIMESTAMP)
    return builder.font


def write_flavour(ttf_path, flavour, out_path):
    font = TTFont(ttf_path, recalcTimestamp=False)
    font.flavor = flavour
    font.save(out_path, reorderTables=True)


def write_eot(ttf_path, out_path):
    eot = subprocess.run(["mkeot", str(ttf_path)], check=True, capture_output=True).stdout
    out_path.write_bytes(eot)


def svg_path(contours):
    parts = []
    for contour in contours:
        x, y = contour[0]
        parts.append(f"M{x} {y}")
        parts.extend(f"L{px} {py}" for px, py in contour[1:])
        parts.append("Z")
    return "".join(parts)


def write_svg(src, out_path):
    family = src["family"]
    lines = [
        '<?xml version="1.0" standalone="no"?>',
        '<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" '
        '"http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" >',
        '<svg xmlns="http://www.w3.org/2000/svg">',
        "<defs>",
        f'<font id="{family}" horiz-adv-x="{src["unitsPerEm"]}">',
        f'<font-face units-per-em="{src["unitsPerEm"]}" ascent="{src["ascent"]}" '
        f'descent="{-src["descent"]}" />',
        f'<missing-glyph horiz-adv-x="{src["unitsPerEm"]}" />',
    ]
    for glyph in src["glyphs"]:
        lines.append(
            f'<glyph unicode="&#x{glyph["codepoint"]};" glyph-name="{glyph["name"]}" '
            f'horiz-adv-x="{glyph["advance"]}" d="{svg_path(glyph["contours"])}" />'
        )
    lines += ["</font>", "</defs>", "</svg>", ""]
    out_path.write_text("\n".join(lines), encoding="utf-8")


def write_css(src, out_path):
    family = src["family"]
    face = f"../fonts/{family}"
    css = f"""/* The icon font, made by tools/font/make_font.py from tools/font/glyphs.json:
   edit those, not this file. Only the glyphs that {family} carries have a class. */

@font-face {{
  font-family: '{family}';
  src: url('{face}.eot');
  src: url('{face}.eot#iefix') format('embedded-opentype'),
    url('{face}.woff2') format('woff2'),
    url('{face}.ttf') format('truetype'),
    url('{face}.woff') format('woff'),
    url('{face}.svg#{family}') format('svg');
  font-weight: normal;
  font-style: normal;
  font-display: block;
}}

/* !important: extensions that swap fonts must not replace the icons. */
[class^="vm-"], [class*=" vm-"] {{
  font-family: '{family}' !important;
  speak: never;
  font-style: normal;
  font-weight: normal;
  font-variant: normal;
  text-transform: none;
  -webkit-font-smoothing: antialiased;
  -moz-osx-font-smoothing: grayscale;
}}
"""
    for glyph in src["glyphs"]:
        css += f'\n.vm-{glyph["name"]}:before {{\n  content: "\\{glyph["codepoint"]}";\n}}\n'
    out_path.write_text(css, encoding="utf-8")


def build(src, fonts_dir, css_path):
    family = src["family"]
    fonts_dir.mkdir(parents=True, exist_ok=True)
    ttf = fonts_dir / f"{family}.ttf"
    build_ttf(src).save(ttf, reorderTables=True)
    write_flavour(ttf, "woff", fonts_dir / f"{family}.woff")
    write_flavour(ttf, "woff2", fonts_dir / f"{family}.woff2")
    write_eot(ttf, fonts_dir / f"{family}.eot")
    write_svg(src, fonts_dir / f"{family}.svg")
    write_css(src, css_path)
    return [fonts_dir / f"{family}.{ext}" for ext in ("eot", "svg", "ttf", "woff", "woff2")] + [css_path]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--check", action="store_true", help="compare with the committed files")
    options = parser.parse_args()

    src = load_source(HERE / "glyphs.json")
    if not options.check:
        build(src, WWW / "fonts", WWW / "styles" / "fonts.css")
        return 0

    with tempfile.TemporaryDirectory() as temp:
        temp = pathlib.Path(temp)
        built = build(src, temp / "fonts", temp / "fonts.css")
        committed = [WWW / "fonts" / p.name for p in built[:-1]] + [WWW / "styles" / "fonts.css"]
        stale = [str(c.relative_to(ROOT)) for b, c in zip(built, committed)
                 if not c.exists() or not filecmp.cmp(b, c, shallow=False)]
    if stale:
        print("out of date (run tools/font/make_font.py):", " ".join(stale))
        return 1
    print("font files are up to date")
    return 0


if __name__ == "__main__":
    sys.exit(main())
