#!/usr/bin/env python3
"""Draws the prompt font: the key caps, pad buttons, sticks, triggers and
d-pad arrows that the prompt bar and the binding buttons show, at the code
points the input mapping writes (see controls::InputField::to_string), plus
plain capitals and digits for the key names spelled out ("F13", "UNKNOWN",
the "L"/"R" before Shift).

Every glyph is built here from straight strokes, rounded frames and circles;
nothing is taken from another font. Shapes only ever add ink: frames are the
one place with an inner contour, and anything drawn inside a frame lies in
its hole, so the nonzero fill of every rasteriser gives the same picture.

Usage: make_promptfont.py OUTPUT.ttf
"""
import math
import sys

from fontTools.fontBuilder import FontBuilder
from fontTools.pens.ttGlyphPen import TTGlyphPen

UPM = 1000
ASCENT, DESCENT = 900, -250
# The frame every pictogram fills, centred on the middle of the em box so the
# glyph sits level with the text of the label beside it.
BOTTOM, TOP = -125, 775
MID = (BOTTOM + TOP) / 2
FRAME = 60  # outline thickness of key caps and buttons

# Capitals and digits on a 4 x 6 grid, as polylines.
STROKES = {
    "A": [[(0, 0), (2, 6), (4, 0)], [(0.7, 2), (3.3, 2)]],
    "B": [[(0, 3), (3, 3), (4, 4), (4, 5), (3, 6), (0, 6), (0, 0), (3, 0), (4, 1), (4, 2), (3, 3)]],
    "C": [[(4, 5), (3, 6), (1, 6), (0, 5), (0, 1), (1, 0), (3, 0), (4, 1)]],
    "D": [[(0, 0), (0, 6), (2.5, 6), (4, 4.5), (4, 1.5), (2.5, 0), (0, 0)]],
    "E": [[(4, 6), (0, 6), (0, 0), (4, 0)], [(0, 3), (3, 3)]],
    "F": [[(4, 6), (0, 6), (0, 0)], [(0, 3), (3, 3)]],
    "G": [[(4, 5), (3, 6), (1, 6), (0, 5), (0, 1), (1, 0), (3, 0), (4, 1), (4, 3), (2, 3)]],
    "H": [[(0, 0), (0, 6)], [(4, 0), (4, 6)], [(0, 3), (4, 3)]],
    "I": [[(1, 6), (3, 6)], [(2, 6), (2, 0)], [(1, 0), (3, 0)]],
    "J": [[(1, 6), (4, 6)], [(3, 6), (3, 1), (2, 0), (1, 0), (0, 1)]],
    "K": [[(0, 0), (0, 6)], [(4, 6), (0, 2)], [(1.3, 3.3), (4, 0)]],
    "L": [[(0, 6), (0, 0), (4, 0)]],
    "M": [[(0, 0), (0, 6), (2, 3), (4, 6), (4, 0)]],
    "N": [[(0, 0), (0, 6), (4, 0), (4, 6)]],
    "O": [[(1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5), (4, 1), (3, 0), (1, 0)]],
    "P": [[(0, 0), (0, 6), (3, 6), (4, 5), (4, 4), (3, 3), (0, 3)]],
    "Q": [[(1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5), (4, 1), (3, 0), (1, 0)], [(2.5, 1.5), (4, 0)]],
    "R": [[(0, 0), (0, 6), (3, 6), (4, 5), (4, 4), (3, 3), (0, 3)], [(2, 3), (4, 0)]],
    "S": [[(4, 5), (3, 6), (1, 6), (0, 5), (0, 4), (1, 3), (3, 3), (4, 2), (4, 1), (3, 0), (1, 0), (0, 1)]],
    "T": [[(0, 6), (4, 6)], [(2, 6), (2, 0)]],
    "U": [[(0, 6), (0, 1), (1, 0), (3, 0), (4, 1), (4, 6)]],
    "V": [[(0, 6), (2, 0), (4, 6)]],
    "W": [[(0, 6), (1, 0), (2, 4), (3, 0), (4, 6)]],
    "X": [[(0, 0), (4, 6)], [(0, 6), (4, 0)]],
    "Y": [[(0, 6), (2, 3), (4, 6)], [(2, 3), (2, 0)]],
    "Z": [[(0, 6), (4, 6), (0, 0), (4, 0)]],
    "0": [[(1, 0), (0, 1), (0, 5), (1, 6), (3, 6), (4, 5), (4, 1), (3, 0), (1, 0)], [(1.2, 1.6), (2.8, 4.4)]],
    "1": [[(1, 5), (2, 6), (2, 0)], [(1, 0), (3, 0)]],
    "2": [[(0, 5), (1, 6), (3, 6), (4, 5), (4, 4), (0, 0), (4, 0)]],
    "3": [[(0, 5), (1, 6), (3, 6), (4, 5), (4, 4), (3, 3), (1.5, 3)],
          [(3, 3), (4, 2), (4, 1), (3, 0), (1, 0), (0, 1)]],
    "4": [[(3, 0), (3, 6), (0, 2), (4, 2)]],
    "5": [[(4, 6), (0, 6), (0, 3.5), (3, 3.5), (4, 2.5), (4, 1), (3, 0), (1, 0), (0, 1)]],
    "6": [[(4, 5), (3, 6), (1, 6), (0, 5), (0, 1), (1, 0), (3, 0), (4, 1), (4, 2.5), (3, 3.5), (0, 3.5)]],
    "7": [[(0, 6), (4, 6), (1.5, 0)]],
    "8": [[(1, 3), (0, 4), (0, 5), (1, 6), (3, 6), (4, 5), (4, 4), (3, 3), (1, 3), (0, 2), (0, 1), (1, 0),
           (3, 0), (4, 1), (4, 2), (3, 3)]],
    "9": [[(0, 1), (1, 0), (3, 0), (4, 1), (4, 5), (3, 6), (1, 6), (0, 5), (0, 3.5), (1, 2.5), (4, 2.5)]],
}


class Glyph:
    def __init__(self, advance):
        self.advance = int(round(advance))
        self.contours = []

    def fill(self, points):
        self.contours.append(oriented(points, clockwise=True))

    def hole(self, points):
        self.contours.append(oriented(points, clockwise=False))


def signed_area(points):
    return sum(x0 * y1 - x1 * y0 for (x0, y0), (x1, y1) in zip(points, points[1:] + points[:1])) / 2


def oriented(points, clockwise):
    # TrueType fills clockwise outlines (y up); holes run the other way.
    return list(reversed(points)) if (signed_area(points) < 0) != clockwise else list(points)


def circle(cx, cy, r, n=48):
    return [(cx + r * math.cos(2 * math.pi * i / n), cy + r * math.sin(2 * math.pi * i / n)) for i in range(n)]


def rounded_rect(x0, y0, x1, y1, r_bottom, r_top=None):
    r_top = r_bottom if r_top is None else r_top
    points = []
    corners = [(x1 - r_top, y1 - r_top, r_top, 0), (x0 + r_top, y1 - r_top, r_top, 90),
               (x0 + r_bottom, y0 + r_bottom, r_bottom, 180), (x1 - r_bottom, y0 + r_bottom, r_bottom, 270)]
    for cx, cy, r, start in corners:
        steps = 8 if r > 0 else 0
        for k in range(steps + 1):
            a = math.radians(start + 90 * k / max(steps, 1))
            points.append((cx + r * math.cos(a), cy + r * math.sin(a)))
    return points


def frame(g, x0, y0, x1, y1, r_bottom, r_top=None, t=FRAME):
    r_top = r_bottom if r_top is None else r_top
    g.fill(rounded_rect(x0, y0, x1, y1, r_bottom, r_top))
    g.hole(rounded_rect(x0 + t, y0 + t, x1 - t, y1 - t, max(r_bottom - t, 0), max(r_top - t, 0)))


def ring(g, cx, cy, r, t=FRAME):
    g.fill(circle(cx, cy, r))
    g.hole(circle(cx, cy, r - t))


def stroke(g, polyline, width):
    h = width / 2
    for (x0, y0), (x1, y1) in zip(polyline, polyline[1:]):
        length = math.hypot(x1 - x0, y1 - y0)
        nx, ny = -(y1 - y0) / length * h, (x1 - x0) / length * h
        g.fill([(x0 + nx, y0 + ny), (x1 + nx, y1 + ny), (x1 - nx, y1 - ny), (x0 - nx, y0 - ny)])
    for x, y in polyline:
        g.fill(circle(x, y, h, n=12))


def text_width(label, cap):
    return len(label) * cap * 2 / 3 + (len(label) - 1) * cap * 0.3


def text(g, label, cx, cy, cap):
    """Capitals of height cap centred on (cx, cy)."""
    unit = cap / 6
    width = cap * 0.17
    x = cx - text_width(label, cap) / 2
    for ch in label:
        for line in STROKES[ch]:
            stroke(g, [(x + px * unit, cy - cap / 2 + py * unit) for px, py in line], width)
        x += cap * 2 / 3 + cap * 0.3


def triangle(g, cx, cy, size, direction):
    # direction: (dx, dy), one of the four axes
    dx, dy = direction
    px, py = -dy, dx
    tip = (cx + dx * size, cy + dy * size)
    g.fill([tip, (cx - dx * size * 0.6 + px * size, cy - dy * size * 0.6 + py * size),
            (cx - dx * size * 0.6 - px * size, cy - dy * size * 0.6 - py * size)])


UP, DOWN, LEFT, RIGHT = (0, 1), (0, -1), (-1, 0), (1, 0)


def key(label=None, symbol=None):
    """A key cap: a rounded frame with the key's name or an arrow inside."""
    cap = 500 if label and len(label) == 1 else 400
    inner = text_width(label, cap) if label else 0
    width = max(TOP - BOTTOM, inner + 2 * (FRAME + 90))
    g = Glyph(width + 80)
    frame(g, 40, BOTTOM, 40 + width, TOP, 120)
    if label:
        text(g, label, 40 + width / 2, MID, cap)
    if symbol:
        triangle(g, 40 + width / 2, MID, 190, symbol)
    return g


def face_button(letter):
    g = Glyph(1000)
    ring(g, 500, MID, 450)
    text(g, letter, 500, MID, 480)
    return g


def pill(label):
    # Rounded ends, as tall as a key so that its name stays readable.
    cap = 400
    width = max(TOP - BOTTOM, text_width(label, cap) + 2 * (FRAME + 170))
    g = Glyph(width + 80)
    frame(g, 40, BOTTOM, 40 + width, TOP, 300)
    text(g, label, 40 + width / 2, MID, cap)
    return g


def shoulder(label):
    # A wide bar, flatter than a trigger, rounded on top like the pad's edge.
    g = Glyph(1160)
    frame(g, 40, MID - 360, 1120, MID + 360, 80, 300)
    text(g, label, 580, MID, 420)
    return g


def trigger(label, released=False):
    # A tall button, rounded on top; the reverse direction of a trigger axis
    # carries a bar above it.
    g = Glyph(1000)
    top = TOP - (150 if released else 0)
    frame(g, 90, BOTTOM, 910, top, 90, 330)
    text(g, label, 500, (BOTTOM + top) / 2 - 30, 400)
    if released:
        g.fill(rounded_rect(250, TOP - 90, 750, TOP, 45))
    return g


def stick(side, direction=None, click=False):
    g = Glyph(1000)
    if direction is None:
        ring(g, 500, MID, 450)
        if click:
            ring(g, 500, MID, 340)
        text(g, side, 500, MID, 420 if click else 500)
    else:
        # A smaller stick pushed one way: the arrow sits in the margin.
        dx, dy = direction
        cx, cy = 500 - dx * 70, MID - dy * 70
        ring(g, cx, cy, 320)
        text(g, side, cx, cy, 360)
        triangle(g, cx + dx * 415, cy + dy * 415, 100, direction)
    return g


def dpad(direction):
    """The d-pad's cross, the pressed arm filled."""
    g = Glyph(1000)
    cx, cy = 500, MID
    arm, half = 450, 165

    def cross(a, h):
        return [(cx + h, cy + h), (cx + h, cy + a), (cx - h, cy + a), (cx - h, cy + h), (cx - a, cy + h),
                (cx - a, cy - h), (cx - h, cy - h), (cx - h, cy - a), (cx + h, cy - a), (cx + h, cy - h),
                (cx + a, cy - h), (cx + a, cy + h)]

    t = 55
    g.fill(cross(arm, half))
    g.hole(cross(arm - t, half - t))
    dx, dy = direction
    h = half - t
    near, far = h + 20, arm - t
    if dx:
        xs = sorted([cx + dx * near, cx + dx * far])
        g.fill([(xs[0], cy - h), (xs[0], cy + h), (xs[1], cy + h), (xs[1], cy - h)])
    else:
        ys = sorted([cy + dy * near, cy + dy * far])
        g.fill([(cx - h, ys[0]), (cx - h, ys[1]), (cx + h, ys[1]), (cx + h, ys[0])])
    return g


def letter(ch):
    # A plain capital or digit on the baseline, for key names spelled out.
    g = Glyph(640)
    for line in STROKES[ch]:
        stroke(g, [(60 + px * 110, 40 + py * 110) for px, py in line], 90)
    return g


def glyphs():
    table = {}
    for i, ch in enumerate("ABCDEFGHIJKLMNOPQRSTUVWXYZ"):
        table[0xFF21 + i] = key(ch)
        table[ord(ch)] = letter(ch)
    for i, ch in enumerate("0123456789"):
        table[0xFF10 + i] = key(ch)
        table[ord(ch)] = letter(ch)
    for i in range(12):
        table[0x2460 + i] = key("F%d" % (i + 1))
    table[0x23F4] = key(symbol=LEFT)
    table[0x23F5] = key(symbol=RIGHT)
    table[0x23F6] = key(symbol=UP)
    table[0x23F7] = key(symbol=DOWN)
    for cp, name in [(0x2429, "SHIFT"), (0x242B, "TAB"), (0x242C, "CAPS"), (0x242D, "BKSP"), (0x242E, "ENTER"),
                     (0x242F, "ESC"), (0x2430, "PRT"), (0x2431, "SCRL"), (0x2432, "PAUSE"), (0x2433, "NUM"),
                     (0x2434, "INS"), (0x2435, "HOME"), (0x2436, "PGUP"), (0x2437, "DEL"), (0x2438, "END"),
                     (0x2439, "PGDN"), (0x243A, "SPACE")]:
        table[cp] = key(name)
    # Pad buttons, in the order of SDL's game-controller buttons.
    table[0x21A7] = face_button("A")
    table[0x21A6] = face_button("B")
    table[0x21A4] = face_button("X")
    table[0x21A5] = face_button("Y")
    table[0x21FA] = pill("BACK")
    table[0x21F9] = pill("HOME")
    table[0x21FB] = pill("START")
    table[0x21BA] = stick("L", click=True)
    table[0x21BB] = stick("R", click=True)
    table[0x2198] = shoulder("LB")
    table[0x2199] = shoulder("RB")
    table[0x219F] = dpad(UP)
    table[0x21A1] = dpad(DOWN)
    table[0x219E] = dpad(LEFT)
    table[0x21A0] = dpad(RIGHT)
    table[0x21E5] = pill("MISC")
    for i in range(4):
        table[0x2276 + i] = pill("P%d" % (i + 1))
    table[0x21E7] = pill("TOUCH")
    # Stick and trigger axes: SDL's positive y points down.
    for cp, side, direction in [(0x21C0, "L", RIGHT), (0x21BC, "L", LEFT), (0x21C2, "L", DOWN), (0x21BE, "L", UP),
                                (0x21C1, "R", RIGHT), (0x21BD, "R", LEFT), (0x21C3, "R", DOWN),
                                (0x21BF, "R", UP)]:
        table[cp] = stick(side, direction)
    table[0x2196] = trigger("LT")
    table[0x2197] = trigger("RT")
    table[0x21DC] = trigger("LT", released=True)
    table[0x21DD] = trigger("RT", released=True)
    return table


def notdef():
    g = Glyph(600)
    g.fill([(50, 0), (50, 700), (550, 700), (550, 0)])
    g.hole([(110, 60), (110, 640), (490, 640), (490, 60)])
    return g


def draw(g):
    pen = TTGlyphPen(None)
    for contour in g.contours:
        pts = [(int(round(x)), int(round(y))) for x, y in contour]
        # Rounding can fold neighbouring points of a small circle together.
        pts = [p for i, p in enumerate(pts) if p != pts[i - 1]]
        if len(pts) < 3:
            continue
        pen.moveTo(pts[0])
        for p in pts[1:]:
            pen.lineTo(p)
        pen.closePath()
    return pen.glyph()


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_promptfont.py OUTPUT.ttf")
    table = glyphs()
    order = [".notdef", "space"] + ["uni%04X" % cp for cp in sorted(table)]
    outlines = {".notdef": notdef(), "space": Glyph(300)}
    cmap = {0x20: "space"}
    for cp, g in table.items():
        outlines["uni%04X" % cp] = g
        cmap[cp] = "uni%04X" % cp

    fb = FontBuilder(UPM, isTTF=True)
    fb.setupGlyphOrder(order)
    fb.setupCharacterMap(cmap)
    fb.setupGlyf({name: draw(outlines[name]) for name in order})
    glyf = fb.font["glyf"]
    metrics = {}
    for name in order:
        glyph = glyf[name]
        glyph.recalcBounds(glyf)
        metrics[name] = (outlines[name].advance, getattr(glyph, "xMin", 0))
    fb.setupHorizontalMetrics(metrics)
    fb.setupHorizontalHeader(ascent=ASCENT, descent=DESCENT)
    fb.setupNameTable({"familyName": "promptfont", "styleName": "Regular",
                       "uniqueFontIdentifier": "Korvane Skarnel PC prompt glyphs",
                       "fullName": "promptfont Regular", "psName": "promptfont-Regular",
                       "version": "Version 1.0"})
    fb.setupOS2(sTypoAscender=ASCENT, sTypoDescender=DESCENT, sTypoLineGap=0, usWinAscent=ASCENT,
                usWinDescent=-DESCENT, usWeightClass=400, fsType=0)
    fb.setupPost()
    fb.save(sys.argv[1])


if __name__ == "__main__":
    main()
