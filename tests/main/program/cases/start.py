"""The command line, the ROM and the first start: help and refusals, the
window at its first size, the launcher, autostart and the README's own
route."""
import os
import re
import signal
import subprocess
import time

from ..harness.base import (PLAYS_ON, README, RUN_TIMEOUT, SOURCE_ROOT, STEP_TIMEOUT, Failure, case, check,
    check_closed_normally, check_normal_end, lines, register, report, settings_files, step)
from ..harness.display import XServer, ask_to_close, window_id, window_info, window_size, xdotool
from ..harness.pictures import PLAIN_PICTURE, read_png, seconds_to_game_picture, window_matches
from ..harness.sandbox import boot_run, store_rom
from ..harness.inputs import press_keys
from ..harness.menus import ended_by, launcher_shown, press_start_game, quit_game, wait_until


SECTIONS = ["General:", "Graphics:", "Sound:", "Enhancements:", "Unlocks:", "Cheats:"]


@case
def case_help(box):
    code, _, err, _ = box.run("--help")
    check(code == 0, f"--help exits {code}, not 0")
    check("Korvane: Skarnel PC 0.1.9" in err.splitlines(), "the help text starts with the program name and version")
    for title in SECTIONS:
        check(title in err.splitlines(), f"the help text lists the section {title}")
    # Every section lists its settings: at least one "--name" line below each title.
    body = err.split("Any setting, for this run only")[1]
    for title, following in zip(SECTIONS, SECTIONS[1:] + [None]):
        part = body.split(title)[1]
        if following:
            part = part.split(following)[0]
        check(any(l.strip().startswith("--") for l in part.splitlines()), f"{title} lists settings")
    # The help comes after the settings files were loaded: a first run made them.
    check("general.json" in settings_files(box.data), "the settings files exist after --help")


@case
def case_unknown_argument(box):
    code, _, err, _ = box.run("--bogus-setting", "1")
    check(code == 2, f"an unknown setting exits {code}, not 2")
    check("unknown setting: --bogus-setting" in err, "the message names the unknown setting")
    check(lines(err)[-1] == "(--help lists them)", "the message ends with the hint to --help")


@case
def case_short_rom(box):
    box.write_rom("three.z64", size=3)
    code, _, err, _ = box.run("--rom", "three.z64")
    check(code == 1, f"a 3-byte ROM exits {code}, not 1")
    check("Can't use three.z64: it isn't an N64 ROM." in err.splitlines(), "the message says why the ROM is refused")
    check(settings_files(box.data) == [], "no settings file is written before the ROM is accepted")


@case
def case_empty_rom(box):
    """An empty --rom file: the message gives the reason the log line gives,
    not a guess that the file can't be opened."""
    open(os.path.join(box.wd, "empty.z64"), "wb").close()
    code, _, err, _ = box.run("--rom", "empty.z64")
    check(code == 1, f"an empty ROM exits {code}, not 1")
    check("[ZVK] Refused empty.z64: the file is empty" in err.splitlines(), f"the log says why:\n{err}")
    check("Can't use empty.z64: the file is empty." in err.splitlines(), f"the message says the same:\n{err}")


@case
def case_bad_msaa(box):
    code, _, err, _ = box.run("--msaa", "8x")
    check(code == 2, f"--msaa 8x exits {code}, not 2")
    check("--msaa can't be 8x (it takes none|2x|4x)" in err.splitlines(), "the refused value and the accepted ones")
    check(lines(err)[-1] == "(--help lists them)", "the message ends with the hint to --help")


def boot_on_display(box, width, height):
    """Boots on a display of its own size; gives (code, stderr, window size, ROM, stdout)."""
    with XServer(width, height) as x:
        (code, out, err, size), rom = boot_run(
            box, x.display, during=lambda p: window_size(x.display, time.monotonic() + RUN_TIMEOUT, p))
    return code, err, size, rom, out


@case
def case_boot(box):
    code, err, size, rom, out = boot_on_display(box, 1280, 720)
    check_normal_end(code, err)
    check(size is not None, "the window opened")
    stored = os.path.join(box.data, "zvk.n64.us.1.0.z64")
    check(os.path.isfile(stored) and open(stored, "rb").read() == open(rom, "rb").read(),
          "the ROM is stored in the data folder")
    check("[ZVK] ROM loaded from synthetic.z64" in err.splitlines(), "the import is logged")
    check(not [l for l in err.splitlines() if l.startswith("Couldn't set up")], "both code views are set up")
    # The synthetic ROM holds every section the game reads, and a start
    # that changes no setting has nothing to say about them.
    noise = [l for l in lines(out) + lines(err) if "ROM read past the end" in l
             or l.startswith("Failed to update conf option")]
    check(not noise, "the start-up says nothing that is no news to a player:\n" + "\n".join(noise))
    check(not os.path.exists(os.path.join(box.wd, "zvk_log.txt")), "with someone reading stderr there is no log file")


@case
def case_log_without_console(box):
    with XServer() as x:
        # A leftover from an earlier run is truncated.
        with open(os.path.join(box.wd, "zvk_log.txt"), "w") as f:
            f.write("an old run\n" * 100)
        (code, out, _, _), _ = boot_run(box, x.display, stderr=subprocess.DEVNULL)
    check(code == 0, f"the run exits {code}, not 0")
    log = open(os.path.join(box.wd, "zvk_log.txt")).read()
    check("an old run" not in log, "the log starts afresh")
    check(out == "", "standard output goes to the log too")
    check("[ZVK] ROM loaded from synthetic.z64" in log.splitlines(), "the start-up lines are in the log")
    check(lines(log)[-1] == "[ZVK] closed normally", f"the log ends with the normal end, not {lines(log)[-1:]}")


def window_case(width, height, expected):
    def run(box):
        code, err, size, _, _ = boot_on_display(box, width, height)
        check(code == 0, f"the run exits {code}:\n{err}")
        check(size == expected, f"a {width}x{height} display gives a {expected} window, not {size}")
    return run


register("window_2560x1400", window_case(2560, 1400, (1658, 933)))
register("window_1280x1024", window_case(1280, 1024, (1152, 648)))


@case
def case_renderer_boot(box):
    with XServer() as x:
        (code, out, err, _), _ = boot_run(box, x.display)
    check_normal_end(code, err)
    shown = lines(out)
    for prefix in ("Device Name: ", "Device Vendor: 0x", "Driver Version: 0x"):
        check(any(l.startswith(prefix) for l in shown), f"the renderer prints its device line {prefix!r}:\n{out}")
    native = os.path.join(box.home, ".local", "share", "native")
    check(os.path.isdir(native), "the renderer's folder exists")
    check(not os.path.exists(os.path.join(native, "render.json")), "the renderer writes no render.json")


@case
def case_renderer_without_driver(box):
    nowhere = "/nonexistent/icd.json"
    with XServer() as x:
        (code, _, err, _), _ = boot_run(box, x.display,
                                        env=box.env(x.display, VK_ICD_FILENAMES=nowhere, VK_DRIVER_FILES=nowhere))
    check(code == 1, f"a run without a Vulkan driver exits {code}, not 1:\n{err}")
    check("Unable to initialize graphics API." in err.splitlines(), "the renderer's own line")
    check("An error has been encountered on startup: Unable to initialize Vulkan." in err.splitlines(),
          "the runtime's set-up failure names the API")
    check("[ZVK] closed normally" not in err, "the run does not claim a normal end")


def rom_refused_case(make, kind):
    """--rom naming what can't be a ROM: one line says why, nothing aborts
    or is read without end, and nothing is stored."""
    def run(box):
        path = make(box)
        # A read without end would run into the run's own time-out and be
        # killed, which no exit code 1 comes from.
        code, _, err, _ = box.run("--rom", path)
        check(code == 1, f"--rom {path} exits {code}, not 1:\n{err}")
        check(f"Can't use {path}: it's {kind}, not a file." in err.splitlines(), f"the message says why:\n{err}")
        check(f"[ZVK] Refused {path}: it's {kind}, not a file" in err.splitlines(), f"the line names {kind}:\n{err}")
        check("UNHANDLED EXCEPTION" not in err, "nothing escapes the import")
        check(not os.path.exists(os.path.join(box.data, "zvk.n64.us.1.0.z64")), "nothing is stored")
    return run


register("rom_device", rom_refused_case(lambda box: "/dev/zero", "a device"))


def rom_folder(box):
    os.makedirs(os.path.join(box.wd, "roms"))
    return "roms"


register("rom_folder", rom_refused_case(rom_folder, "a folder"))


PROGRAM_ICON = os.path.join(SOURCE_ROOT, "src", "screens", "art",
                            "program_icon.png")


def window_icon_matches(display):
    """Whether the window's icon, as the window manager reads it (the
    _NET_WM_ICON property: width, height, then ARGB pixels), is the picture
    the program carries."""
    wid = window_id(display)
    # xprop reads only the start of a long property unless told more.
    r = subprocess.run(["xprop", "-display", display, "-len", "1000000", "-id", wid, "-notype", "-f", "_NET_WM_ICON",
                        "32c", "_NET_WM_ICON"], capture_output=True, text=True, timeout=STEP_TIMEOUT) if wid else None
    if r is None or r.returncode != 0 or "=" not in r.stdout:
        return False
    values = [int(v) for v in r.stdout.split("=", 1)[1].replace(",", " ").split()]
    width, height, channels, rows = read_png(PROGRAM_ICON)
    if channels != 4 or values[:2] != [width, height] or len(values) < 2 + width * height:
        return False
    for y in range(height):
        for x in range(width):
            red, green, blue, alpha = rows[y][4 * x:4 * x + 4]
            if values[2 + y * width + x] != (alpha << 24 | red << 16 | green << 8 | blue):
                return False
    return True


@case
def case_wrong_golden(box):
    """A case whose golden cannot match the window stops at that picture,
    while the program still runs, rather than waiting for the program's end."""
    with XServer() as x:
        def drive(proc):
            try:
                window_matches(x.display, proc, "program_game.png", step())
            except Failure:
                running = proc.poll() is None
                proc.kill()
                return running
            return False
        code, _, err, stopped = box.run(display=x.display, during=drive)
    check(stopped, f"the launcher's picture against the game's golden fails while the program runs:\n{err}")


@case
def case_launcher(box):
    """Before a game starts the window shows the launcher drawn by the UI;
    Down moves the focus through its entries, and Return on the last one,
    "Exit", ends the program normally. The window carries the program's
    icon. The goldens are remade with ZVK_UPDATE_GOLDEN=1 (look at them
    before committing)."""
    with XServer() as x:
        def drive(proc):
            seen = {"launcher": window_matches(x.display, proc, "launcher.png", step())}
            if not seen["launcher"]:
                return seen
            seen["icon"] = window_icon_matches(x.display)
            # The first key only enters keyboard navigation, on the first entry.
            press_keys(x.display, proc, step(), "Down", "Down")
            seen["second"] = window_matches(x.display, proc, "launcher_second.png", step())
            # Four more entries down to "Exit", the last.
            press_keys(x.display, proc, step(), "Down", "Down", "Down", "Down", "Return")
            seen["ended"] = ended_by(proc, step())
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("launcher"), f"the window shows the launcher (launcher.actual.png):\n{err}")
    check(seen.get("icon"), "the window's icon is the program's own picture")
    check(seen.get("second"), "Down moves the focus to the second entry (launcher_second.actual.png)")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check_normal_end(code, err)


@case
def case_autostart(box):
    """KORVANE_AUTOSTART, even empty, with a stored ROM starts the game
    without a key pressed: the window shows the game's picture, and the
    player can quit it."""
    store_rom(box)
    # As in game_frames: the game's aspect ratio, no multisampling.
    with open(os.path.join(box.data, "graphics.json"), "w") as f:
        f.write(PLAIN_PICTURE + "\n")
    with XServer() as x:
        def read_back(proc):
            seen = window_matches(x.display, proc, "program_game.png", step(), ready="game frames 30")
            return seen, seen and quit_game(x.display, proc, step())
        code, _, err, (seen, ended) = box.run(display=x.display, during=read_back,
                                              env=box.env(x.display, KORVANE_AUTOSTART="", ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    check(seen, f"the game starts by itself and the window shows it (program_game.actual.png):\n{err}")
    check(ended, f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


@case
def case_autostart_without_rom(box):
    """Without a stored ROM KORVANE_AUTOSTART does nothing: the launcher
    stays, offering "Load ROM", and no game starts when the autostart's
    frame comes; closing the window ends the run normally."""
    with XServer() as x:
        def watch(proc):
            shown = window_matches(x.display, proc, "launcher.png", step())
            # The frames before the window's first picture count too, so
            # the line may come before the launcher's "steady".
            declined = wait_until(lambda: any(l.startswith("autostart: no ROM") for l in proc.status()), proc, step())
            return shown, declined, ask_to_close(x.display, proc, step())
        code, out, err, (shown, declined, sent) = box.run(display=x.display, during=watch,
                                                           env=box.env(x.display, KORVANE_AUTOSTART=""))
    check(shown, f"the window shows the launcher (launcher.actual.png):\n{err}")
    check(declined, f"the autostart's frame comes and finds no ROM:\n{err}")
    check("Initializing runtime heap" not in out, "no game starts without a ROM")
    check(sent >= 1, "a close request reached the window")
    check_normal_end(code, err, "closing the window")
TOOLS_RUN = os.path.join(SOURCE_ROOT, "tools", "run")


@case
def case_readme_start(box):
    """A newcomer follows the README from the run build to the game: its
    line that writes the synthetic ROM with the writer tools/run builds,
    then its line that starts the game with that ROM; the window shows the
    synthetic game's picture. Started again by the same line, the game
    plays to its end by itself and the run ends as the README
    says it does: its log lines, the last one last. The tree under test
    stands in for tools/run's own: its writer lies at the top of the tree,
    where the README says, and the program gets the README's arguments."""
    with open(README) as f:
        shown = [l.strip() for l in f.read().splitlines() if l.startswith("    ")]
    writer = next((l for l in shown if l.startswith("build/run/zvk-write-synthetic-rom ")), None)
    start = next((l for l in shown if l.startswith("tools/run --rom ")), None)
    check(writer is not None and start is not None, "the README gives the line that writes the ROM and the one that "
          "starts the game with it")
    with open(TOOLS_RUN) as f:
        check("zvk-write-synthetic-rom" in f.read(), "tools/run builds the ROM writer")
    check(os.path.exists(os.path.join(os.path.dirname(box.rom_writer), "CMakeCache.txt")),
          f"the ROM writer lies at the top of the build tree, not in {os.path.dirname(box.rom_writer)}")
    subprocess.run([box.rom_writer, *writer.split()[1:]], cwd=box.wd, check=True, timeout=STEP_TIMEOUT)
    with XServer() as x:
        def read_back(proc):
            seen = window_matches(x.display, proc, "program_game_expand.png", step(), ready="game frames 30")
            proc.send_signal(signal.SIGTERM)
            return seen, ended_by(proc, step())
        code, _, err, (seen, ended) = box.run(*start.split()[1:], display=x.display, during=read_back,
                                              env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    check(seen, f"the window shows the synthetic game's picture (program_game_expand.actual.png):\n{err}")
    check(ended, f"SIGTERM ends the game:\n{err}")
    check_normal_end(code, err)

    with open(README) as f:
        text = " ".join(f.read().split())
    said = re.search(r'the log says "(\[ZVK\] the synthetic game [^"]*)", the window closes and the program\'s '
                     r'last line is "(\[ZVK\] [^"]*)"', text)
    check(said is not None, "the README says what the synthetic game's end looks like")
    with XServer() as x:
        def to_the_end(proc):
            return proc.wait_status("game frames 1", step()) is not None and ended_by(proc, step())
        code, _, err, played = box.run(*start.split()[1:], display=x.display, during=to_the_end,
                                       env=box.env(x.display))
    check(played, f"started again, the game plays and ends by itself:\n{err}")
    check(code == 0, f"the game's own end exits {code}, not 0:\n{err}")
    check(said.group(1) in err.splitlines(), f"the log says \"{said.group(1)}\" as the README does:\n{err}")
    check(lines(err)[-1:] == [said.group(2)], f"the last line is \"{said.group(2)}\" as the README says:\n{err}")


def start_from_launcher_case(start, how):
    """The game started from the launcher (a stored ROM, the first run's
    settings) the way `start` does it: the window shows the game's picture
    soon after the game starts. The time is reported, not judged: a loaded
    machine takes its own; SIGTERM then ends the run."""
    def run(box):
        store_rom(box)
        with XServer() as x:
            def drive(proc):
                if not launcher_shown(x, proc, step()):
                    return "launcher"
                start(x.display, proc)
                if not proc.wait_for("Initializing runtime heap", step(), output=True):
                    return "start"
                # Read from the start on: the blank frames the runtime shows
                # while the launcher waits count among the "game frames" of
                # the status lines, so that the next such line may come long
                # after the game's first picture, or before it.
                seconds = seconds_to_game_picture(x.display, proc, step())
                proc.send_signal(signal.SIGTERM)
                return seconds
            code, _, err, seen = box.run(display=x.display, during=drive,
                                         env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
        check(seen != "launcher", f"the window shows the launcher (launcher_start.actual.png):\n{err}")
        check(seen != "start", f"{how} starts the game:\n{err}")
        check(seen is not None, f"the window shows the game's picture after {how}:\n{err}")
        report(f"first picture {seen:.2f} s after the game's start ({how})")
        check_closed_normally(box, code, err)
    return run


register("launcher_start_keys", start_from_launcher_case(press_start_game, "Down, Return on Start Game"))


def click_start_game(display, program):
    # "Start Game" sits in the middle of the window, 49% of its height down;
    # the pointer's move and the click reach the UI in this order.
    fields = window_info(display)
    check(fields, "the window is there to be clicked")
    width, height = int(fields["Width"]), int(fields["Height"])
    xdotool(display, "mousemove", "--window", fields["id"], str(width // 2), str(height * 49 // 100), "click", "1")


register("launcher_start_click", start_from_launcher_case(click_start_game, "a click on Start Game"))
