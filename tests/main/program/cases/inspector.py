"""The developer's inspector opened with F1: the editor, the debugger's S2D
commands and their replacement."""
import json
import os
import subprocess
import time

from ..harness.base import PLAYS_ON, STEP_TIMEOUT, case, check, check_normal_end, step
from ..harness.display import XServer, grab, window_id, xdotool
from ..harness.pictures import GOLDEN_DIR, PLAIN_PICTURE, differing_pixels, png_file, wall_quadrants, window_matches
from ..harness.sandbox import boot_run
from ..harness.menus import quit_game, wait_steady, wait_until


def press_f1_while_playing(box, developer_mode, picture, area, least):
    """Boots on a 1280x720 display with the game's plain picture settings and
    developer mode on or off, waits for the game's picture, presses F1 on the
    window and reads the window into `picture` beside the build until more
    than `least` pixels of `area` (left, top, right, bottom) differ from the
    game's picture; then the player quits. Gives (code, stdout, stderr,
    seen): seen is None when the game's picture never showed, else whether
    the change came before the step() or the program's end."""
    with open(os.path.join(box.seed_data(), "graphics.json"), "w") as f:
        f.write(PLAIN_PICTURE[:-1] + f', "developer_mode": {"true" if developer_mode else "false"}}}\n')
    def changed(proc, wid, deadline):
        actual = os.path.join(os.getcwd(), picture)
        golden = os.path.join(GOLDEN_DIR, "program_game.png")
        env = dict(os.environ, DISPLAY=x.display)
        while time.monotonic() < deadline and proc.poll() is None:
            subprocess.run([os.environ["ZVK_WINDOW_GRAB"], wid, actual], env=env, capture_output=True, timeout=STEP_TIMEOUT)
            if os.path.exists(actual) and differing_pixels(actual, golden, *area) > least:
                return True
            time.sleep(0.2)
        return False

    def opened(proc):
        # In developer mode the renderer takes F1 and opens its inspector;
        # without, the UI takes it and its settings come to stand.
        if developer_mode:
            return proc.wait_status("inspector open", step()) is not None
        return wait_steady(proc, step(), lambda shown: "settings" in shown)

    def drive(proc):
        if not window_matches(x.display, proc, "program_game.png", step(), ready="game frames 30"):
            return None, False
        wid = window_id(x.display)
        xdotool(x.display, "windowfocus", "--sync", wid)
        xdotool(x.display, "key", "F1")
        return opened(proc) and changed(proc, wid, step()), quit_game(x.display, proc, step())

    with XServer() as x:
        (code, out, err, (seen, ended)), _ = boot_run(box, x.display, during=drive,
                                                      env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    check(seen is None or ended, f"the quit prompt's Quit ends the game:\n{err}")
    return code, out, err, seen


# Where a freshly opened inspector puts the game editor: ImGui's first
# place for a window, its title bar and the top of its tabs.
EDITOR_AREA = (60, 60, 220, 110)
# The settings dim the whole picture; their tabs cross its top.
SETTINGS_TABS_AREA = (0, 40, 1100, 90)


@case
def case_editor_after_f1(box):
    """In developer mode F1 opens the inspector over the game: the game
    editor's window covers the game's picture where ImGui first places a
    window. The game's own picture is checked first."""
    code, _, err, seen = press_f1_while_playing(box, True, "program_editor.actual.png", EDITOR_AREA, 2000)
    check(seen is not None, f"the window shows the game's picture before F1 (program_game.actual.png):\n{err}")
    check(seen, f"after F1 the game editor covers the game (program_editor.actual.png):\n{err}")
    check_normal_end(code, err)


@case
def case_f1_without_developer_mode(box):
    """Without developer mode the renderer takes no window input at all: F1
    reaches the UI, which opens its settings over the game, and the
    renderer's inspector notice (for F1 once developer mode was switched off
    while the program runs) is not printed."""
    code, out, err, seen = press_f1_while_playing(box, False, "program_settings.actual.png", SETTINGS_TABS_AREA,
                                                  20000)
    check(seen is not None, f"the window shows the game's picture before F1 (program_game.actual.png):\n{err}")
    check(seen, "after F1 the UI's settings cover the game (program_settings.actual.png)")
    notice = "Inspector is not available: developer mode is not enabled in the configuration."
    check(notice not in out.splitlines(), f"the renderer saw no input outside developer mode:\n{out}")
    check(code == 0, f"the run exits {code}, not 0:\n{err}")


# Where the inspector's freshly placed game editor shows its tabs and, on
# the "Debugger" tab, the frame's first headers; the game's wall lies beside
# the editor. Points are in the window's own pixels on a 1280x720 display.
DEBUGGER_TAB_AT = (272, 96)
S2D_HEADER_AT, FIRST_COMMAND_AT = (135, 422), (135, 445)
# A blank spot of the editor's window, below its headers.
EDITOR_BLANK_AT = (220, 600)
S2D_HEADERS_AREA = (60, 385, 385, 500)
WALL_AREA = (640, 518, 811, 602)
# The game's right triangle, drawn by another call than the wall's.
TRIANGLE_AREA = (630, 130, 930, 490)
# Presented frames by which the inspector has drawn what a click changed,
# and the window shows it.
FRAMES_TO_TAKE_A_CLICK = 10


def only(area, width=1152, height=648):
    """The skip boxes that leave only `area` of the window in a comparison."""
    left, top, right, bottom = area
    return [(0, 0, width, top), (0, bottom, width, height), (0, top, left, bottom), (right, top, width, bottom)]


def click_at(display, wid, at):
    """A click at a point of the window. The inspector reads the pointer
    where a button goes down: a move alone does not reach it here, so every
    look at a place is a click."""
    xdotool(display, "mousemove", "--window", wid, *map(str, at))
    xdotool(display, "click", "1")


def presented_frames(proc):
    return sum(1 for line in proc.status() if line.startswith("presented "))


def read_window_until(display, proc, name, seen, deadline, frames=FRAMES_TO_TAKE_A_CLICK):
    """Reads the window into <name>.png until `seen`(picture) holds; None once
    a read after that many more frames (unless None) still misses it, the
    deadline passed or the program ended."""
    enough = presented_frames(proc) + frames if frames is not None else None
    while time.monotonic() < deadline and proc.poll() is None:
        late = enough is not None and presented_frames(proc) >= enough
        picture = grab(display, name)
        if seen(picture):
            return picture
        if late:
            return None
        time.sleep(0.2)
    return None


def open_editor(display, proc, game):
    """Waits for the game's picture, then opens the inspector with F1 until its
    game editor covers the game (debugger_editor.png); what was seen."""
    seen = {"game": window_matches(display, proc, "program_game.png", step(), ready="game frames 30")}
    seen["editor"] = False
    if not seen["game"]:
        return seen
    wid = window_id(display)
    xdotool(display, "windowfocus", "--sync", wid)
    xdotool(display, "key", "F1")
    seen["editor"] = proc.wait_status("inspector open", step()) is not None and read_window_until(
        display, proc, "debugger_editor", lambda p: differing_pixels(p, game, *EDITOR_AREA) > 2000, step(),
        frames=None) is not None
    return seen


@case
def case_debugger_s2d_commands(box):
    """The debugger lists the game's background, an S2D command: with the
    inspector open over the game, its "Debugger" tab shows the collapsing
    header "S2D Commands" (debugger_s2d.png); opened, it shows "Command #0"
    (debugger_s2d_open.png), and with the pointer on that command the wall it
    draws takes the highlight tint, which it does not with the pointer on a
    blank spot of the editor; the game's other draws keep their colours.
    The goldens are remade with ZVK_UPDATE_GOLDEN=1 (look at them before
    committing)."""
    with open(os.path.join(box.seed_data(), "graphics.json"), "w") as f:
        f.write(PLAIN_PICTURE[:-1] + ', "developer_mode": true}\n')
    game = os.path.join(GOLDEN_DIR, "program_game.png")

    def click(wid, at):
        click_at(x.display, wid, at)

    def read_until(proc, name, seen, deadline, frames=FRAMES_TO_TAKE_A_CLICK):
        return read_window_until(x.display, proc, name, seen, deadline, frames)

    def drive(proc):
        seen = open_editor(x.display, proc, game)
        if not seen["editor"]:
            return seen
        wid = window_id(x.display)
        click(wid, DEBUGGER_TAB_AT)
        seen["header"] = window_matches(x.display, proc, "debugger_s2d.png", step(), ready="presented",
                                        skip=only(S2D_HEADERS_AREA))
        if not seen["header"]:
            return seen
        click(wid, S2D_HEADER_AT)
        seen["command"] = window_matches(x.display, proc, "debugger_s2d_open.png", step(), ready="presented",
                                         skip=only(S2D_HEADERS_AREA))
        if not seen["command"]:
            return seen
        click(wid, EDITOR_BLANK_AT)
        plain = read_until(proc, "debugger_s2d_plain",
                           lambda p: differing_pixels(p, game, *WALL_AREA) < 40, step())
        seen["plain"] = plain is not None
        if plain:
            click(wid, FIRST_COMMAND_AT)
            tinted = read_until(proc, "debugger_s2d_highlight",
                                lambda p: differing_pixels(p, plain, *WALL_AREA) > 5000, step())
            seen["highlight"] = tinted is not None
            seen["only wall"] = tinted is not None and differing_pixels(tinted, plain, *TRIANGLE_AREA) < 40
        seen["ended"] = quit_game(x.display, proc, step())
        return seen

    with XServer() as x:
        (code, _, err, seen), _ = boot_run(box, x.display, during=drive,
                                           env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    check(seen.get("game"), f"the window shows the game's picture before F1 (program_game.actual.png):\n{err}")
    check(seen.get("editor"), f"F1 opens the game editor over the game (debugger_editor.png):\n{err}")
    check(seen.get("header"), f"the debugger shows the header \"S2D Commands\" (debugger_s2d.actual.png):\n{err}")
    check(seen.get("command"), f"opened, it shows \"Command #0\" (debugger_s2d_open.actual.png):\n{err}")
    check(seen.get("plain"), "with the pointer on a blank spot the wall is drawn as ever (debugger_s2d_plain.png)")
    check(seen.get("highlight"), "with the pointer on the command its wall is tinted (debugger_s2d_highlight.png)")
    check(seen.get("only wall"), "the command's tint leaves the game's other draws alone (debugger_s2d_highlight.png)")
    check(seen.get("ended"), f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


@case
def case_debugger_replace_s2d(box):
    """The debugger's "Replace" on the background's S2D command replaces the
    whole wall, as a pack entry of its hash does: with the inspector open
    over the game, the "Textures" tab's "Load directory" loads a pack folder
    (its database names no texture; the file dialog answers from its
    script), and on the "Debugger" tab "S2D Commands", "Command #0" and its
    "Replace" take an image of that folder: the wall then shows the image's
    four quadrants, as in program_pack_wall.png. A click right after a file
    dialog may be lost to the dialog's own release: such clicks are made
    again until the window shows them."""
    with open(os.path.join(box.seed_data(), "graphics.json"), "w") as f:
        f.write(PLAIN_PICTURE[:-1] + ', "developer_mode": true}\n')
    pack = os.path.join(box.root, "pack")
    os.makedirs(pack)
    with open(os.path.join(pack, "render.json"), "w") as f:
        json.dump({"configuration": {"configurationVersion": 3, "hashVersion": 5}, "textures": []}, f)
    image = os.path.join(pack, "wall.png")
    with open(image, "wb") as f:
        f.write(png_file(64, 32, wall_quadrants))
    script = os.path.join(box.root, "dialog.txt")
    with open(script, "w") as f:
        f.write(pack + "\n" + image + "\n")
    game = os.path.join(GOLDEN_DIR, "program_game.png")

    def shown(golden, area):
        path = os.path.join(GOLDEN_DIR, golden)
        return lambda picture: differing_pixels(picture, path, *area) < 40

    def click_until(proc, wid, at, name, seen, tries=3):
        for _ in range(tries):
            click_at(x.display, wid, at)
            if read_window_until(x.display, proc, name, seen, step()) is not None:
                return True
        return False

    def answered(proc, kind):
        return wait_until(lambda: f"[ZVK] file dialog: {kind}: " in proc.log(), proc, step())

    def drive(proc):
        seen = open_editor(x.display, proc, game)
        if not seen["editor"]:
            return seen
        wid = window_id(x.display)
        seen["textures"] = click_until(proc, wid, TEXTURES_TAB_AT, "debugger_textures",
                                       lambda p: differing_pixels(p, os.path.join(os.getcwd(), "debugger_editor.png"),
                                                                  *LOAD_DIRECTORY_AREA) > 200)
        if not seen["textures"]:
            return seen
        click_at(x.display, wid, LOAD_DIRECTORY_AT)
        seen["loaded"] = answered(proc, "choose folder")
        if not seen["loaded"]:
            return seen
        seen["header"] = click_until(proc, wid, DEBUGGER_TAB_AT, "debugger_replace_header",
                                     shown("debugger_s2d.png", S2D_HEADERS_AREA))
        if not seen["header"]:
            return seen
        seen["command"] = click_until(proc, wid, S2D_HEADER_AT, "debugger_replace_open",
                                      shown("debugger_s2d_open.png", S2D_HEADERS_AREA), tries=1)
        if not seen["command"]:
            return seen
        click_at(x.display, wid, FIRST_COMMAND_AT)
        # The command's panel: its hash, "Replace" and "Copy hash".
        seen["panel"] = read_window_until(
            x.display, proc, "debugger_replace_panel",
            lambda p: differing_pixels(p, os.path.join(GOLDEN_DIR, "debugger_s2d_open.png"), *REPLACE_AREA) > 200,
            step()) is not None
        if not seen["panel"]:
            return seen
        click_at(x.display, wid, REPLACE_AT)
        seen["replaced"] = answered(proc, "open file")
        if not seen["replaced"]:
            return seen
        # Off the command, whose highlight would tint the wall.
        xdotool(x.display, "mousemove", "--window", wid, *map(str, EDITOR_BLANK_AT))
        seen["wall"] = window_matches(x.display, proc, "program_pack_wall.png", step(), ready="presented",
                                      skip=only(WALL_AREA))
        seen["ended"] = quit_game(x.display, proc, step())
        return seen

    with XServer() as x:
        (code, _, err, seen), _ = boot_run(box, x.display, during=drive,
                                           env=box.env(x.display, ZVK_DIALOG_SCRIPT=script,
                                                       ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    check(seen.get("game"), f"the window shows the game's picture before F1 (program_game.actual.png):\n{err}")
    check(seen.get("editor"), f"F1 opens the game editor over the game (debugger_editor.png):\n{err}")
    check(seen.get("textures"), f"the \"Textures\" tab shows its buttons (debugger_textures.png):\n{err}")
    check(seen.get("loaded"), f"\"Load directory\" asks for the pack's folder:\n{err}")
    check(seen.get("header"), f"the debugger shows \"S2D Commands\" (debugger_replace_header.png):\n{err}")
    check(seen.get("command"), f"opened, it shows \"Command #0\" (debugger_replace_open.png):\n{err}")
    check(seen.get("panel"), f"the command shows its hash and \"Replace\" (debugger_replace_panel.png):\n{err}")
    check(seen.get("replaced"), f"\"Replace\" asks for the image:\n{err}")
    check(seen.get("wall"), f"the wall shows the image (program_pack_wall.actual.png):\n{err}")
    check(seen.get("ended"), f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


# The game editor's "Textures" tab, its "Load directory" button at the foot
# of the window and the area around it; the "Replace" button of an opened
# S2D command and the area of that command's panel.
TEXTURES_TAB_AT = (204, 96)
LOAD_DIRECTORY_AT, LOAD_DIRECTORY_AREA = (200, 642), (60, 630, 385, 648)
REPLACE_AT, REPLACE_AREA = (272, 468), (60, 455, 385, 480)
