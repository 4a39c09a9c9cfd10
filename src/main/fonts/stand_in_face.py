#!/usr/bin/env python3
"""Writes a copy of a Debian text font under another family name, to stand in
for a font the program names but that is not carried. Text that asks for the
named family then finds it, as it would find the real font.

Usage: stand_in_face.py SOURCE.ttf OUTPUT.ttf FAMILY
"""
import sys

from fontTools.ttLib import TTFont


def main():
    if len(sys.argv) != 4:
        sys.exit("usage: stand_in_face.py SOURCE.ttf OUTPUT.ttf FAMILY")
    source, output, family = sys.argv[1:]
    font = TTFont(source)
    names = font["name"]
    # The copy is a renamed face: it carries no name of the original family.
    for record in names.names:
        if record.nameID in (1, 4, 16):
            record.string = family
        elif record.nameID == 3:
            record.string = family + " (stand-in)"
        elif record.nameID == 6:
            record.string = family.replace(" ", "") + "-Regular"
    font.save(output)


if __name__ == "__main__":
    main()
