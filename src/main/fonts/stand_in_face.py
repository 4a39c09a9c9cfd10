#!/usr/bin/env python3
"""Writes a copy of a Debian text font under another family name, to stand in
for a font the program names but that is not carried. Text that asks for the
named family then finds it, as it would find the real font. A width below 1
narrows the copy's outlines, advances and kerning by that factor, so that its
words take about the room of the face it stands in for.

Usage: stand_in_face.py SOURCE.ttf OUTPUT.ttf FAMILY [WIDTH]
"""
import sys

from fontTools.ttLib import TTFont


def narrow(font, width):
    glyf = font["glyf"]
    for name in font.getGlyphOrder():
        glyph = glyf[name]
        if glyph.isComposite():
            for component in glyph.components:
                component.x = round(component.x * width)
        elif glyph.numberOfContours > 0:
            glyph.coordinates.scale((width, 1))
            glyph.coordinates.toInt()
    for name in font.getGlyphOrder():
        glyf[name].recalcBounds(glyf)
    metrics = font["hmtx"].metrics
    for name, (advance, _) in list(metrics.items()):
        glyph = glyf[name]
        metrics[name] = (round(advance * width), glyph.xMin if glyph.numberOfContours != 0 else 0)
    if "kern" in font:
        for table in font["kern"].kernTables:
            for pair, value in table.kernTable.items():
                table.kernTable[pair] = round(value * width)
    font["OS/2"].recalcAvgCharWidth(font)


def main():
    if len(sys.argv) not in (4, 5):
        sys.exit("usage: stand_in_face.py SOURCE.ttf OUTPUT.ttf FAMILY [WIDTH]")
    source, output, family = sys.argv[1:4]
    try:
        width = float(sys.argv[4]) if len(sys.argv) == 5 else 1.0
    except ValueError:
        sys.exit(f"stand_in_face.py: the width '{sys.argv[4]}' is not a number")
    if not 0.5 <= width <= 1.0:
        sys.exit(f"stand_in_face.py: the width {width} is outside 0.5 to 1")
    font = TTFont(source)
    if width != 1.0:
        narrow(font, width)
    names = font["name"]
    # The copy is a renamed face: it carries no name of the original family,
    # nor the source's width word ("Condensed") as its style.
    for record in names.names:
        if record.nameID in (1, 4, 16):
            record.string = family
        elif record.nameID in (2, 17):
            record.string = "Regular"
        elif record.nameID == 3:
            record.string = family + " (stand-in)"
        elif record.nameID == 6:
            record.string = family.replace(" ", "") + "-Regular"
    font.save(output)


if __name__ == "__main__":
    main()
