#!/usr/bin/python3
"""The committed icon font: what the wizard relies on, in every form."""

import pathlib
import sys
import unittest

from fontTools.ttLib import TTFont

FONTS = pathlib.Path(__file__).resolve().parents[2] / "frontend" / "quillark" / "www" / "fonts"
TICK = [(129, 402), (360, 173), (895, 708), (920, 683), (360, 123), (104, 377)]


class IconFont(unittest.TestCase):
    def test_tick_and_metrics_in_every_sfnt_form(self):
        for ext in ("ttf", "woff", "woff2"):
            with self.subTest(form=ext):
                font = TTFont(FONTS / f"Vellomark.{ext}")
                self.assertEqual(font["head"].unitsPerEm, 1024)
                self.assertEqual((font["hhea"].ascent, font["hhea"].descent), (960, -64))
                self.assertEqual((font["OS/2"].usWinAscent, font["OS/2"].usWinDescent), (960, 64))
                self.assertEqual(font["name"].getDebugName(1), "Vellomark")
                self.assertEqual(font.getBestCmap()[0xED1A], "navigate_check")
                glyph = font["glyf"]["navigate_check"]
                self.assertEqual(glyph.numberOfContours, 1)
                self.assertEqual(list(glyph.coordinates), TICK)
                self.assertTrue(all(flag & 1 for flag in glyph.flags), "corners, not curves")
                self.assertEqual(font["hmtx"]["navigate_check"][0], 1024)

    def test_eot_wraps_the_truetype_font(self):
        eot = (FONTS / "Vellomark.eot").read_bytes()
        ttf = (FONTS / "Vellomark.ttf").read_bytes()
        self.assertEqual(int.from_bytes(eot[0:4], "little"), len(eot))
        self.assertEqual(int.from_bytes(eot[4:8], "little"), len(ttf))
        self.assertEqual(eot[34:36], b"\x4c\x50")  # magic number
        self.assertEqual(eot[-len(ttf):], ttf)

    def test_svg_font_holds_the_tick(self):
        svg = (FONTS / "Vellomark.svg").read_text()
        self.assertIn('<font id="Vellomark"', svg)
        self.assertIn('unicode="&#xed1a;" glyph-name="navigate_check"', svg)


if __name__ == "__main__":
    sys.exit(unittest.main())
