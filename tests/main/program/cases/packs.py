"""Texture packs: a pack in play, a replaced S2D background, and a start
with a large pack of filters."""
import json
import os
import shutil
import signal
import struct
import subprocess
import time
import zipfile

from ..harness.base import PLAYS_ON, STEP_TIMEOUT, case, check, check_closed_normally, check_normal_end, report, step
from ..harness.display import XServer
from ..harness.pictures import PLAIN_PICTURE, png_file, seconds_to_game_picture, wall_quadrants, window_matches
from ..harness.sandbox import store_rom
from ..harness.inputs import press_keys
from ..harness.mod_files import enabled_mods, write_mods_json
from ..harness.menus import game_launched, quit_game, settings_at, wait_steady, wait_until


def synthetic_texture_hash(*which):
    """The name of the synthetic game's texture in a pack's database, as the
    renderer computes it (the helper the build names); with "background",
    that of its brick wall, the hash its S2D command is listed by."""
    helper = os.environ.get("ZVK_SYNTHETIC_TEXTURE_HASH")
    check(helper is not None, "ZVK_SYNTHETIC_TEXTURE_HASH names the texture hash helper")
    return subprocess.run([helper, *which], check=True, capture_output=True, text=True,
                          timeout=STEP_TIMEOUT).stdout.strip()


def texture_pack(path, pixel, manifest=None, size=(64, 64), hash=None):
    """A .tpz as a pack author makes one: its database names the game's
    texture (or the one of that hash), replaced by a picture (by default
    64x64, four times the texture's size) of pixel(x, y); with a manifest it
    is a mod of its own."""
    database = {"configuration": {"configurationVersion": 3, "hashVersion": 5},
                "textures": [{"path": "textures/rectangle.png", "hashes": {"native": hash or synthetic_texture_hash()},
                              "operation": "stall"}]}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("render.json", json.dumps(database, indent=4))
        z.writestr("textures/rectangle.png", png_file(*size, pixel))
        if manifest is not None:
            z.writestr("mod.json", json.dumps(manifest))
    return path


def packs_in(proc, count):
    """Waits until the program says a choice of `count` texture packs is
    loaded (the packs load beside the game's frames), whenever it said so:
    other waits may have looked past the line already."""
    return wait_until(lambda: f"texture packs loaded {count}" in proc.status(), proc, step())


# The two packs' pictures: violet and white bands across, green and black
# bands down.
def violet_bands(x, y):
    return (0x90, 0x30, 0xD0) if (y // 8) % 2 == 0 else (0xF0, 0xF0, 0xF0)


def green_bands(x, y):
    return (0x20, 0xC0, 0x40) if (x // 8) % 2 == 0 else (0x10, 0x10, 0x10)


def play_with_packs(box, x, count, golden):
    """Starts the game at once with the data folder's enabled packs, waits
    for `count` packs to be in and the game's picture to match `golden`,
    then quits from the menu. Gives (exit code, standard output, standard
    error, whether the picture matched, whether the quit ended the game)."""
    def drive(proc):
        return (packs_in(proc, count)
                and window_matches(x.display, proc, golden, step(), ready="game frames"),
                quit_game(x.display, proc, step()))
    code, out, err, (shown, ended) = box.run(
        display=x.display, during=drive, env=box.env(x.display, KORVANE_AUTOSTART="", ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    return code, out, err, shown, ended


@case
def case_texture_pack(box):
    """A texture pack reaches the game as a player installs it: "Install
    Mods" in the Mods tab (the same install a file dropped on the window
    runs; the file dialog answers from its script) installs violet.tpz, a
    pack with a manifest of its own that is not enabled by default; the
    details panel's toggle enables it by keyboard, and the game, started
    from the launcher, draws its rectangle with the pack's picture. F1
    opens the settings during play on the Mods tab, where the toggle
    disables the pack again: once Escape has closed them the game's own
    texture shows. Packs load beside the game's frames, so each picture is
    looked for once the program says the packs are in. A second start finds a second pack, green.tpz (no manifest),
    later in the load order than the first, both enabled: the later one
    wins. The goldens are remade with ZVK_UPDATE_GOLDEN=1 (look at them
    before committing)."""
    store_rom(box)
    with open(os.path.join(box.data, "graphics.json"), "w") as f:
        f.write(PLAIN_PICTURE + "\n")
    packs = os.path.join(box.root, "packs")
    os.makedirs(packs)
    violet = texture_pack(os.path.join(packs, "violet.tpz"), violet_bands,
                          {"game_id": "zvk", "id": "violet", "display_name": "Violet", "version": "1.0.0",
                           "authors": ["Ann"], "minimum_runtime_version": "0.1.0", "enabled_by_default": False})
    script = os.path.join(box.root, "dialog.txt")
    with open(script, "w") as f:
        f.write(violet + "\n")
    installed = os.path.join(box.data, "mods", "violet.tpz")
    with XServer() as x:
        def drive(proc):
            seen = settings_at(x, proc, "mods")
            if not seen["at tab"]:
                return seen
            # From the tab bar down to the refresh button, left to "Install
            # Mods"; the dialog's answer is installed at once.
            press_keys(x.display, proc, step(), "Down", "Left", "Return")
            seen["installed"] = wait_until(lambda: os.path.isfile(installed), proc, step())
            seen["listed"] = wait_steady(proc, step(), lambda shown: "settings" in shown)
            if not (seen["installed"] and seen["listed"]):
                return seen
            # The focus stays on "Install Mods": up to the list's one entry,
            # Violet, over to the details panel's enable toggle.
            press_keys(x.display, proc, step(), "Up", "Right", "Return")
            seen["enabled"] = wait_until(lambda: enabled_mods(box) == ["violet"], proc, step())
            press_keys(x.display, proc, step(), "Escape")
            # The focus is back on "Settings"; "Start Game" is two entries up.
            press_keys(x.display, proc, step(), "Up", "Up", "Return")
            seen["violet"] = (packs_in(proc, 1)
                              and window_matches(x.display, proc, "program_pack_violet.png", step(), ready="game frames"))
            if not seen["violet"]:
                return seen
            # F1 opens the settings over the game on the tab they were left
            # on, Mods, its focus on the tab; down to Violet, over to its
            # toggle.
            press_keys(x.display, proc, step(), "F1")
            seen["settings"] = wait_steady(proc, step(), lambda shown: "settings" in shown)
            press_keys(x.display, proc, step(), "Down", "Right", "Return")
            seen["disabled"] = wait_until(lambda: enabled_mods(box) == [], proc, step())
            press_keys(x.display, proc, step(), "Escape")
            seen["own"] = (packs_in(proc, 0)
                           and window_matches(x.display, proc, "program_game.png", step(), ready="game frames"))
            seen["ended"] = quit_game(x.display, proc, step())
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive,
                                     env=box.env(x.display, ZVK_DIALOG_SCRIPT=script, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
        check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
        check(seen.get("installed"), f"Install Mods puts violet.tpz in the mods folder:\n{err}")
        check(seen.get("listed"), f"the settings stand after the install:\n{err}")
        check(seen.get("enabled"), f"the toggle enables the pack: mods.json holds {enabled_mods(box)}:\n{err}")
        check(seen.get("violet"), f"the game draws the rectangle with the pack (program_pack_violet.actual.png):\n{err}")
        check(seen.get("settings"), f"F1 opens the settings during play:\n{err}")
        check(seen.get("disabled"), f"the toggle disables the pack: mods.json holds {enabled_mods(box)}:\n{err}")
        check(seen.get("own"), f"without the pack the game's own texture shows (program_game.actual.png):\n{err}")
        check(seen.get("ended"), f"the quit prompt's Quit ends the game:\n{err}")
        check_normal_end(code, err)

        # The second pack, installed as a plain .tpz, later in the load order.
        texture_pack(os.path.join(box.data, "mods", "green.tpz"), green_bands)
        write_mods_json(box, ["violet", "green"], ["violet", "green"])

        code, out, err, green, ended = play_with_packs(box, x, 2, "program_pack_green.png")
    check("Loading mod violet" in out.splitlines() and "Loading mod green" in out.splitlines(),
          f"both packs load with the game:\n{out}")
    check(green, f"the later pack's picture wins (program_pack_green.actual.png):\n{err}")
    check(ended, f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


@case
def case_background_pack(box):
    """A pack whose database names the synthetic game's brick wall by its S2D
    command's hash (the one the debugger lists and copies) replaces the
    whole wall: the game, started at once, draws the pack's four quadrants
    where the bricks were, and nothing else changes (program_pack_wall.png).
    The golden is remade with ZVK_UPDATE_GOLDEN=1 (look at it before
    committing)."""
    store_rom(box)
    with open(os.path.join(box.data, "graphics.json"), "w") as f:
        f.write(PLAIN_PICTURE + "\n")
    os.makedirs(os.path.join(box.data, "mods"), exist_ok=True)
    texture_pack(os.path.join(box.data, "mods", "wall.tpz"), wall_quadrants, size=(64, 32),
                 hash=synthetic_texture_hash("background"))
    write_mods_json(box, ["wall"], ["wall"])
    with XServer() as x:
        code, out, err, wall, ended = play_with_packs(box, x, 1, "program_pack_wall.png")
    check("Loading mod wall" in out.splitlines(), f"the pack loads with the game:\n{out}")
    check(wall, f"the wall is drawn with the pack's picture (program_pack_wall.actual.png):\n{err}")
    check(ended, f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


def filtered_texture_pack(path, rows=16000, filters=16000):
    """A .tpz of `rows` rows that all name the game's texture picture under
    hashes of their own (the game's among them), against `filters` filters
    of the shapes packs use: some 170 KB, deflated."""
    texture = synthetic_texture_hash()
    textures = [{"path": "textures/rectangle.png", "hashes": {"native": texture if i == 0 else "%016x" % (i * 0x9E3779B9)}}
                for i in range(rows)]
    shapes = ["textures/%d.png", "textures/%d*", "*/%d.png", "*%d*"]
    operation_filters = [{"wildcard": shapes[i % 4] % i, "operation": "stall" if i % 2 else "stream"}
                         for i in range(filters)]
    database = {"configuration": {"configurationVersion": 3, "hashVersion": 5, "defaultOperation": "stall"},
                "textures": textures, "operationFilters": operation_filters}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("render.json", json.dumps(database))
        z.writestr("textures/rectangle.png", png_file(64, 64, violet_bands))
    return path


def resident_peak_mib(pid):
    """The process's resident high-water mark (VmHWM), in MiB."""
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return 0.0


def first_pictures_with_pack(box, name, write_pack):
    """The game started with the pack write_pack(path) makes enabled,
    between two starts without it (the first also fills the drivers'
    caches): the first picture of each start, timed by the window reader
    from the program's start, and the ratio to the quicker start without go
    to the log. The pack loads beside the game's frames: with it, the time
    until the program says it is in and the program's resident peak then
    go to the log too (without it, the peak at the first picture). A fourth
    start, with the pack, is closed at its first picture, while the pack
    still loads. No time is judged; every start must show the game and end
    cleanly. Gives the seconds of the first picture with the pack and of
    the quicker start without, the peaks (MiB) of the start with the pack
    and of the lower start without, and the log of the start with it."""
    store_rom(box)
    seconds, peaks, loaded, signalled = {}, {}, {}, {}
    with XServer() as x:
        def first_picture(proc, start):
            began = time.monotonic()
            seen = seconds_to_game_picture(x.display, proc, step())
            if seen is not None and start == "with":
                if packs_in(proc, 1):
                    loaded[start] = time.monotonic() - began
            peak = resident_peak_mib(proc.pid) if seen is not None else 0.0
            signalled[start] = (time.monotonic(), "texture packs loaded 1" in proc.status())
            proc.send_signal(signal.SIGTERM)
            return seen, peak
        for start in ("without", "with", "without again", "closed while loading"):
            if start == "with":
                os.makedirs(os.path.join(box.data, "mods"), exist_ok=True)
                pack = write_pack(os.path.join(box.data, "mods", name + ".tpz"))
                report(f"the pack is {os.path.getsize(pack)} bytes")
            if start in ("with", "closed while loading"):
                write_mods_json(box, [name], [name])
            # A checked build keeps what is freed aside for a while (256 MiB
            # by default), as much as the run happened to free: a peak then
            # measures the checker. A small one keeps the starts comparable.
            asan = ":".join(filter(None, (os.environ.get("ASAN_OPTIONS"), "quarantine_size_mb=16")))
            code, out, err, (seen, peak) = box.run(display=x.display,
                                                   during=lambda proc: first_picture(proc, start),
                                                   env=box.env(x.display, KORVANE_AUTOSTART="",
                                                               ZVK_SYNTHETIC_FRAMES=PLAYS_ON, ASAN_OPTIONS=asan))
            check(seen is not None, f"the game's picture shows {start} the pack:\n{err}")
            check_closed_normally(box, code, err)
            seconds[start], peaks[start] = seen, peak
            if start == "closed while loading":
                at, was_in = signalled[start]
                report(f"closed {time.monotonic() - at:.2f} s after the signal, sent "
                       f"{'once the pack was in' if was_in else 'while the pack loaded'}")
            if start == "with":
                with_err = err
                check(f"Loading mod {name}" in out.splitlines(), f"the pack loads with the game:\n{out}")
                check(start in loaded, f"the program says the pack is in:\n{err}")
            if start in ("with", "closed while loading"):
                write_mods_json(box, [], [name])
    quicker = min(("without", "without again"), key=lambda start: seconds[start])
    without = seconds[quicker]
    report(f"first picture {seconds['with']:.2f} s with the pack, {without:.2f} s without: "
           f"{seconds['with'] / max(without, 0.01):.2f} times; the pack in after {loaded['with']:.2f} s; "
           f"resident peak {peaks['with']:.0f} MiB with it, in, {peaks[quicker]:.0f} MiB without")
    return seconds["with"], without, peaks["with"], min(peaks["without"], peaks["without again"]), with_err


@case
def case_texture_pack_filters_start(box):
    """A start with a pack of 16,000 rows and 16,000 filters of the shapes
    packs use, beside starts without it."""
    first_pictures_with_pack(box, "filtered", filtered_texture_pack)


def hostile_texture_pack(path, rows, filters, image):
    """A .tpz of these rows and filter lists whose one picture is `image`
    (named without its extension), the game's texture among its rows."""
    rows = [{"path": image, "hashes": {"native": synthetic_texture_hash()}}] + rows
    database = {"configuration": {"configurationVersion": 3, "hashVersion": 5, "defaultOperation": "stall"},
                "textures": rows, **filters}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("render.json", json.dumps(database))
        z.writestr(image + ".png", png_file(64, 64, violet_bands))
    return path


@case
def case_texture_pack_shared_start_filters(box):
    """A start with a pack made to cost the most per row, beside starts
    without it: 1,000 rows on a name of 300 a's against 131,072 filters that
    begin with 1 to 256 a's and need a text the name never holds."""
    def write(path):
        rows = [{"path": "a" * 300, "hashes": {"native": "%016x" % i}} for i in range(1, 1000)]
        filters = [{"wildcard": "a" * length + "*zq%d*" % k} for length in range(1, 257) for k in range(256)]
        return hostile_texture_pack(path, rows, {"operationFilters": filters, "shiftFilters": filters}, "a" * 300)
    first_pictures_with_pack(box, "sharedstart", write)


@case
def case_texture_pack_chosen_hashes(box):
    """A start with a pack of 160,000 rows whose hashes are multiples of the
    inverse of a well-known multiplier, beside starts without it: a table
    that slots hashes by that multiplier alone puts them all in one slot."""
    inverse = pow(0x9E3779B97F4A7C15, -1, 1 << 64)
    def write(path):
        rows = [{"path": "textures/rectangle", "hashes": {"native": "%016x" % (inverse * i % (1 << 64))}}
                for i in range(1, 160000)]
        return hostile_texture_pack(path, rows, {}, "textures/rectangle")
    first_pictures_with_pack(box, "chosenhashes", write)


@case
def case_texture_pack_inner_filters(box):
    """A start with a pack of 5,000 rows on one name of 4,092 bytes against
    32 filters that each hold a text of a thousand bytes the name all but
    holds, beside starts without it."""
    name = "a" * 4092
    def write(path):
        rows = [{"path": name, "hashes": {"native": "%016x" % i}} for i in range(1, 5000)]
        filters = [{"wildcard": "*" + "a" * (999 - k) + "b" + "a" * k + "*"} for k in range(32)]
        return hostile_texture_pack(path, rows, {"operationFilters": filters}, name)
    first_pictures_with_pack(box, "innerfilters", write)


@case
def case_texture_pack_inner_runs(box):
    """A start with a pack of 60,000 rows on one name of 4,090 b's against
    32 filters over two lists that each hold a run of 1,000 to 1,015 c's,
    beside starts without it: sixteen lengths of run to look for in a name
    that holds none, some 570 KB deflated. The pack's 245 MB of rows load
    beside the game's frames: the first pictures' times go to the log, and
    the frame benchmark holds their goal. Once the pack is in, the
    resident peak is within 128 MiB of the start without's: its rows hold
    one image's name, which the pack keeps once, not once a row (a copy a
    row is 234 MiB; a checked build's allocator spends some 60 MiB of its
    own on the 60,000 records, a release build 6)."""
    name = "b" * 4086
    def write(path):
        rows = [{"path": name, "hashes": {"native": "%016x" % i}} for i in range(1, 60000)]
        filters = [{"wildcard": "*" + "c" * length + "*"} for length in range(1000, 1016)]
        return hostile_texture_pack(path, rows, {"operationFilters": filters, "shiftFilters": filters}, name)
    _, _, peak, peak_without, err = first_pictures_with_pack(box, "innerruns", write)
    check(peak <= peak_without + 128,
          f"the pack's rows cost what they hold ({peak:.0f} against {peak_without:.0f} MiB):\n{err}")


# One low-mip record of 8192 x 7936 RGBA8, all zeros: 248 MiB that deflate
# to a quarter of a mebibyte.
LOW_MIP_SIDES = (8192, 7936)


def low_mip_texture_pack(path):
    """The game's texture picture and a low-mip cache of one record for it
    of LOW_MIP_SIDES, its level all zeros, written a mebibyte at a time."""
    width, height = LOW_MIP_SIDES
    image = "textures/rectangle.png"
    level = width * 4 * height
    header = struct.pack("<9I", 0x434D4F4C, 3, width, height, 28, 1, len(image), level, width * 4) + image.encode()
    header += b"\0" * (512 - len(header))
    database = {"configuration": {"configurationVersion": 3, "hashVersion": 5},
                "textures": [{"path": image, "hashes": {"native": synthetic_texture_hash()}, "operation": "stream"}]}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("render.json", json.dumps(database))
        z.writestr(image, png_file(64, 64, violet_bands))
        with z.open("native-low-mip-cache.bin", "w") as cache:
            cache.write(header)
            zeros = b"\0" * (1 << 20)
            for _ in range(level // len(zeros)):
                cache.write(zeros)
    return path


@case
def case_texture_pack_low_mip(box):
    """A start with a pack whose low-mip cache holds one record of 8192 x
    7936, beside starts without it (the first pictures' times go to the
    log; the frame benchmark holds their goal): its resident peak once the
    pack is in within 128 MiB of the record's own size beyond the start
    without's at its first picture: the file is read once, a piece at a
    time through the staging its texture is copied from, and charged to
    the pool. A second copy of the record would be 248 MiB more; a release
    build spends some 15 MiB beside the record, a checked build up to 80
    (the shadow it keeps of each allocation is an eighth of it again)."""
    _, _, peak, peak_without, err = first_pictures_with_pack(box, "lowmip", low_mip_texture_pack)
    record = LOW_MIP_SIDES[0] * 4 * LOW_MIP_SIDES[1] / (1 << 20)
    check(peak <= peak_without + record + 128,
          f"the pack costs its record once ({peak:.0f} against {peak_without:.0f} MiB):\n{err}")


def large_texture_pack(path, rows=60000):
    """A .tpz whose database names the game's texture and `rows` more hashes,
    each on a name of 4,086 b's: some 245 MB of rows in a few hundred KB,
    deflated, that take seconds to load; its picture violet bands."""
    name = "b" * 4086
    rows = [{"path": name, "hashes": {"native": "%016x" % i}} for i in range(1, rows)]
    return hostile_texture_pack(path, rows, {}, name)


def times_open(pid, path):
    """How many of the process's descriptors have the file open."""
    fds = f"/proc/{pid}/fd"
    real = os.path.realpath(path)
    try:
        names = os.listdir(fds)
    except OSError:
        return 0
    count = 0
    for fd in names:
        try:
            count += os.readlink(os.path.join(fds, fd)) == real
        except OSError:
            pass
    return count


def folder_filters_pack(path, folders=1000):
    """A .tpz as an author of a pack of many folders writes one: a row a
    folder (the game's texture in the middle one, its picture the violet
    bands), each folder with one filter */<folder>/*.png of its own, whose
    operation is not the pack's default."""
    texture = synthetic_texture_hash()
    middle = folders // 2
    rows = [{"path": "textures/level%d/folder%04d/rectangle.png" % (i % 7, i),
             "hashes": {"native": texture if i == middle else "%016x" % (i * 0x9E3779B9 + 1)}} for i in range(folders)]
    filters = [{"wildcard": "*/folder%04d/*.png" % i, "operation": "stall" if i % 2 == 0 else "preload"}
               for i in range(folders)]
    database = {"configuration": {"configurationVersion": 3, "hashVersion": 5, "defaultOperation": "stream"},
                "textures": rows, "operationFilters": filters, "shiftFilters": [{"wildcard": f["wildcard"], "shift": "half"}
                                                                               for f in filters]}
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("render.json", json.dumps(database, indent=4))
        for row in rows:
            z.writestr(row["path"], png_file(64, 64, violet_bands))
    return path


@case
def case_texture_pack_folder_filters(box):
    """A pack of 1,000 folders with one filter each, the game's texture in
    one of them: it loads with no line about its filters and the game
    draws the rectangle with the pack's picture."""
    store_rom(box)
    with open(os.path.join(box.data, "graphics.json"), "w") as f:
        f.write(PLAIN_PICTURE + "\n")
    os.makedirs(os.path.join(box.data, "mods"))
    pack = folder_filters_pack(os.path.join(box.data, "mods", "folders.tpz"))
    report(f"the pack is {os.path.getsize(pack)} bytes")
    write_mods_json(box, ["folders"], ["folders"])
    with XServer() as x:
        code, out, err, violet, ended = play_with_packs(box, x, 1, "program_pack_violet.png")
    check("Loading mod folders" in out.splitlines(), f"the pack loads with the game:\n{out}")
    check(violet, f"the game draws the rectangle with the pack (program_pack_violet.actual.png):\n{err}")
    check("filters are refused" not in err, f"no filter of the pack is refused:\n{err}")
    check(ended, f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


@case
def case_texture_pack_changed_while_loading(box):
    """A player copies a new pack over the one the game is loading: a large
    .tpz, enabled, is cut to half its size once the game has started and
    the program holds the archive open for the pack (beside the mod's own
    handle of it), while it loads, then the new one (green) is copied over it, as `cp` does (the
    same file cut to nothing and written). The program goes on with the
    game's own texture, one line names the pack, and nothing else is said
    of it; the pack disabled and enabled again in the Mods tab loads the new
    file, whose picture shows; the game then quits normally."""
    store_rom(box)
    with open(os.path.join(box.data, "graphics.json"), "w") as f:
        f.write(PLAIN_PICTURE + "\n")
    mods = os.path.join(box.data, "mods")
    os.makedirs(mods)
    pack = large_texture_pack(os.path.join(mods, "violet.tpz"))
    green = texture_pack(os.path.join(box.root, "green.tpz"), green_bands)
    write_mods_json(box, ["violet"], ["violet"])
    with XServer() as x:
        def drive(proc):
            seen = settings_at(x, proc, "mods")
            if not seen["at tab"]:
                return seen
            # Back on "Settings"; "Start Game" is two entries up.
            press_keys(x.display, proc, step(), "Escape")
            press_keys(x.display, proc, step(), "Up", "Up", "Return")
            # The load is under way once the program holds the archive open
            # for the pack as well as for the mod it also is.
            seen["playing"] = wait_until(lambda: game_launched(proc) and times_open(proc.pid, pack) >= 2, proc,
                                         step())
            seen["loading"] = not any(l.startswith("texture packs loaded") for l in proc.status())
            if not (seen["playing"] and seen["loading"]):
                proc.send_signal(signal.SIGTERM)
                return seen
            os.truncate(pack, os.path.getsize(pack) // 2)
            shutil.copyfile(green, pack)
            changed = time.monotonic()
            seen["refused"] = proc.wait_status("texture packs loaded 1", step()) is not None
            report(f"the pack's load ended {time.monotonic() - changed:.2f} s after it was changed")
            seen["refused"] = seen["refused"] and window_matches(x.display, proc, "program_game.png", step(),
                                                                 ready="game frames")
            if not seen["refused"]:
                proc.send_signal(signal.SIGTERM)
                return seen
            # F1 opens the settings over the game on the Mods tab; down to
            # the pack, over to its toggle: off, then on again.
            press_keys(x.display, proc, step(), "F1")
            seen["settings"] = wait_steady(proc, step(), lambda shown: "settings" in shown)
            press_keys(x.display, proc, step(), "Down", "Right", "Return")
            seen["disabled"] = proc.wait_status("texture packs loaded 0", step()) is not None
            press_keys(x.display, proc, step(), "Return")
            seen["enabled"] = proc.wait_status("texture packs loaded 1", step()) is not None
            press_keys(x.display, proc, step(), "Escape")
            seen["green"] = window_matches(x.display, proc, "program_pack_green.png", step(), ready="game frames")
            seen["ended"] = quit_game(x.display, proc, step())
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive,
                                     env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    check(seen.get("at tab"), f"the launcher's settings reach the Mods tab:\n{err}")
    check(seen.get("playing"), f"the game starts and its packs load:\n{err}")
    check(seen.get("loading"), f"the pack still loads once the game plays:\n{err}")
    check(seen.get("refused"), f"the load ends and the game's own texture shows (program_game.actual.png):\n{err}")
    named = [l for l in err.splitlines() if pack in l]
    check(named == [f"Texture pack {pack}: the archive changed while it was read; nothing more is read from it "
                    "until the pack loads again."], f"one line names the pack, saying why:\n{err}")
    check(seen.get("settings"), f"F1 opens the settings during play:\n{err}")
    check(seen.get("disabled") and seen.get("enabled"), f"the toggle unloads the pack and loads it again:\n{err}")
    check(seen.get("green"), f"the new file's picture shows (program_pack_green.actual.png):\n{err}")
    check(seen.get("ended"), f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)
