"""The window's picture against a golden, PNG files read and written,
and the pixels two pictures differ in."""
import os
import shutil
import struct
import subprocess
import time
import zlib

from .base import STEP_TIMEOUT, TESTS_MAIN, Failure, check
from .display import grab, window_id


GOLDEN_DIR = os.path.join(TESTS_MAIN, "golden")
# The graphics settings of the game's plain picture: its own aspect ratio,
# no multisampling for plain edges.
PLAIN_PICTURE = '{"ar_option": "Original", "msaa_option": "None", "hpfb_option": "On", "ds_option": 1}'


READS_AFTER_READY = 20


def window_matches(display, program, golden, deadline, ready="steady", channel_steps=None, skip=()):
    """Waits for the status line that says the picture stands (`ready`: the
    UI's "steady", or "game frames 30" for the game's picture; None when an
    earlier wait saw it stand already), then reads
    the window back until it matches the golden picture (True); False when
    the time is up or the program ends first. A standing picture that a few
    reads never match fails the case there and then (the run is ended), so
    that a wrong picture is not followed by minutes of waits for what can no
    longer come. With ZVK_UPDATE_GOLDEN=1 the first read that the next one
    repeats becomes the golden instead; the last read is left beside the
    build as <golden>.actual.png either way. `skip` lists the boxes (left,
    top, right, bottom) of the window that the comparison leaves out: what
    names this machine or the case's own port."""
    grab = os.environ.get("ZVK_WINDOW_GRAB")
    check(grab is not None, "ZVK_WINDOW_GRAB names the window reader")
    path = os.path.join(GOLDEN_DIR, golden)
    actual = os.path.join(os.getcwd(), golden.replace(".png", ".actual.png"))
    update = os.environ.get("ZVK_UPDATE_GOLDEN") == "1"
    env = dict(os.environ, DISPLAY=display)
    skipped = [arg for box in skip for arg in ("--skip", ",".join(map(str, box)))]
    if ready is not None and program.wait_status(ready, deadline) is None:
        return False
    # The picture stands once the program says so; a few reads allow for the
    # X server's copy being a frame behind.
    for _ in range(READS_AFTER_READY):
        if time.monotonic() >= deadline or program.poll() is not None:
            break
        wid = window_id(display)
        if wid is not None:
            if update:
                # A transition may still run: the golden is a read that the
                # next one repeats exactly.
                r = subprocess.run([grab, wid, actual, path, "0", *skipped], env=env, capture_output=True,
                                   timeout=STEP_TIMEOUT)
                if r.returncode == 0:
                    return True
                if os.path.exists(actual):
                    shutil.copyfile(actual, path)
                time.sleep(0.2)
                continue
            # The skipped boxes follow the steps, the reader's own 8 unless named.
            steps = [] if channel_steps is None and not skip else [str(8 if channel_steps is None else channel_steps)]
            steps += skipped
            r = subprocess.run([grab, wid, actual, path, *steps], env=env, capture_output=True, timeout=STEP_TIMEOUT)
            if r.returncode == 0:
                return True
        time.sleep(0.2)
    if update or time.monotonic() >= deadline or program.poll() is not None:
        return False
    raise Failure(f"the window's picture stands but does not match {golden} "
                  f"({os.path.basename(actual)}):\n{program.log()}")


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG without interlacing (what the
    window reader writes) as (width, height, channels, rows of bytes)."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(depth == 8 and colour in (2, 6) and interlace == 0, f"{path} is an 8-bit RGB(A) PNG")
    channels = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, channels, rows


def differing_pixels(first, second, left, top, right, bottom):
    """Pixels of [left, right) x [top, bottom) whose colour differs by more
    than 8 steps in a channel between two pictures of one size."""
    (w1, h1, c1, r1), (w2, h2, c2, r2) = read_png(first), read_png(second)
    check((w1, h1) == (w2, h2), f"{first} and {second} are of one size")
    count = 0
    for y in range(top, min(bottom, h1)):
        for x in range(left, min(right, w1)):
            if any(abs(r1[y][x * c1 + k] - r2[y][x * c2 + k]) > 8 for k in range(3)):
                count += 1
    return count


def wait_moved(display, before, name, area, deadline):
    """Reads the window (into <name>.png beside the build) until the area
    differs from the picture `before` in more than 5000 pixels: True, or
    False when the time is up first."""
    while True:
        now = grab(display, name)
        if differing_pixels(before, now, *area) > 5000:
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.3)


# The synthetic game clears to this blue, which covers most of its picture;
# neither the launcher nor a black window has it.
GAME_BLUE = (0x66, 0x8A, 0xCF)


def seconds_to_game_picture(display, proc, deadline):
    """From now (the game's start) until the window first shows the game's
    picture, most of a grid of its pixels the game's blue; timed by the
    window reader at the read that saw it. None when the time is up or the
    program ends first."""
    grab = os.environ.get("ZVK_WINDOW_GRAB")
    check(grab is not None, "ZVK_WINDOW_GRAB names the window reader")
    colour = "%02X%02X%02X" % GAME_BLUE
    began = time.monotonic()
    while time.monotonic() < deadline and proc.poll() is None:
        wid = window_id(display)
        if wid is None:
            time.sleep(0.1)
            continue
        # A short watch at a time, so that an ended program or a window SDL
        # replaced is noticed between them. Both clocks are the monotonic one.
        watched = subprocess.run([grab, wid, "--until", colour, "2"], env=dict(os.environ, DISPLAY=display),
                                 capture_output=True, text=True, timeout=STEP_TIMEOUT)
        if watched.returncode == 0:
            return float(watched.stdout.split()[0]) - began
    return None


def png_file(width, height, pixel):
    """An 8-bit RGB PNG whose pixel (x, y) is pixel(x, y)."""
    raw = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def wall_quadrants(x, y):
    """The wall pack's picture, twice the wall's 32x16 image: red, green,
    blue and yellow quadrants."""
    return [(0xE0, 0x20, 0x20), (0x20, 0xE0, 0x20), (0x20, 0x20, 0xE0), (0xF0, 0xF0, 0x30)][
        (x >= 32) + 2 * (y >= 16)]
