"""Where the program keeps its data, and what it does when files there are
not files or cannot be written."""
import os
import re
import signal
import shutil
import time

from ..harness.base import (MARKER, PLAYS_ON, case, check, check_closed_normally, check_normal_end, lines, report,
    settings_files, step)
from ..harness.display import XServer, path_without_zenity, wait_window, window_info, xdotool
from ..harness.pictures import window_matches
from ..harness.sandbox import boot_run, hold_lock, let_go, store_rom
from ..harness.menus import close_window, ended_by, game_launched, press_to, wait_steady, wait_until


def data_folder_line(err):
    found = [l for l in err.splitlines() if l.startswith("[ZVK] data folder: ")]
    check(len(found) == 1, f"the data folder is logged once, not {len(found)} times")
    return found[0]


@case(shipped=False)
def case_data_folder(box):
    wd, user = box.wd, box.user_folder

    def reset():
        for name in os.listdir(wd):
            path = os.path.join(wd, name)
            shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        shutil.rmtree(box.home)
        os.makedirs(box.home)

    def run_help():
        code, _, err, _ = box.run("--help")
        check(code == 0, f"--help exits {code}:\n{err}")
        return data_folder_line(err)

    # No "assets" beside us: nothing is tested or made.
    reset()
    check(run_help() == f"[ZVK] data folder: {user} (the user folder)", "no assets: the user folder")
    check(not os.path.exists(os.path.join(wd, "portable.txt")), "no assets: no marker")

    # "assets" through a symbolic link is not the program's own folder.
    reset()
    os.makedirs(os.path.join(box.root, "elsewhere"), exist_ok=True)
    os.symlink(os.path.join(box.root, "elsewhere"), os.path.join(wd, "assets"))
    check(run_help() == f"[ZVK] data folder: {user} (the user folder)", "linked assets: the user folder")

    # A fresh installation run from its own folder becomes portable.
    reset()
    os.makedirs(os.path.join(wd, "assets"))
    check(run_help() == f"[ZVK] data folder: {wd} (portable (new: portable.txt made))", "fresh: portable")
    check(open(os.path.join(wd, "portable.txt")).read() == MARKER, "fresh: the marker text")
    check("general.json" in settings_files(wd), "fresh: the settings live beside the program")
    # The next start finds the marker.
    check(run_help() == f"[ZVK] data folder: {wd} (portable (portable.txt))", "second start: the marker is kept")

    # The user folder already holds something: it wins.
    reset()
    os.makedirs(os.path.join(wd, "assets"))
    os.makedirs(user)
    open(os.path.join(user, "controls.json"), "w").close()
    check(run_help() == f"[ZVK] data folder: {user} (the user folder (already set up there))", "user folder set up")
    check(not os.path.exists(os.path.join(wd, "portable.txt")), "user folder set up: no marker")

    # Settings beside the program but no marker: the user removed it on purpose.
    reset()
    os.makedirs(os.path.join(wd, "assets"))
    open(os.path.join(wd, "general.json"), "w").write("{}")
    check(run_help() == f"[ZVK] data folder: {user} (the user folder (portable.txt was removed))", "marker removed")
    check(not os.path.exists(os.path.join(wd, "portable.txt")), "marker removed: not made again")

    # A working folder we may not write (meaningless for root, who may write anyway).
    if os.geteuid() != 0:
        reset()
        os.makedirs(os.path.join(wd, "assets"))
        os.chmod(wd, 0o555)
        try:
            line = run_help()
        finally:
            os.chmod(wd, 0o755)
        check(line == f"[ZVK] data folder: {user} (the user folder (the game's folder can't be written))",
              "read-only folder")
        check(not os.path.exists(os.path.join(wd, "portable.txt")), "read-only folder: no marker left")


@case(shipped=False)
def case_no_user_folder(box):
    # A HOME that is no absolute path gives no per-user folder: the user is
    # told, and nothing lands in the working folder instead.
    code, _, err, _ = box.run("--help", env=box.env(HOME="relative/home"))
    check(code == 1, f"an unknown user folder exits {code}, not 1:\n{err}")
    check("can't find your user folder" in err, "the error says the user folder is unknown")
    check("[ZVK] message box (error): Korvane: Skarnel PC: Korvane can't find your user folder" in err,
          "the error is shown in a box")
    check(os.listdir(box.wd) == [], "nothing is written into the working folder")


@case(shipped=False)
def case_no_user_folder_box(box):
    """The same on a desktop (no ZVK_HEADLESS) with no zenity on its PATH:
    the message stands in a box of SDL's own, titled with the program's
    name, until Return answers it; then the run exits as before."""
    with XServer() as x:
        def drive(proc):
            info = wait_window(x.display, step(), proc)
            if info:
                xdotool(x.display, "windowfocus", "--sync", info["id"])
                xdotool(x.display, "key", "Return")
            return {"box": bool(info), "answered": ended_by(proc, step())}
        code, _, err, seen = box.run("--help", display=x.display, during=drive,
                                     env=box.env(x.display, HOME="relative/home", ZVK_HEADLESS="0",
                                                 PATH=path_without_zenity()))
    check(seen.get("box"), f"a box shows the message:\n{err}")
    check(seen.get("answered"), f"Return answers it and the run ends:\n{err}")
    check(code == 1, f"an unknown user folder exits {code}, not 1:\n{err}")
    check("can't find your user folder" in err, f"the log keeps the message:\n{err}")
    check("zenity" not in err, f"no helper is tried:\n{err}")


@case(shipped=False)
def case_no_user_folder_without_desktop_box(box):
    """The same where the desktop can't show a box (an X server without core
    fonts, no zenity): no window can come before the run ends, so the
    message stays on standard error and the log says, with SDL's reason,
    that the box could not be shown; the run exits 1 at once."""
    with XServer(core_fonts=False) as x:
        code, _, err, _ = box.run("--help", display=x.display,
                                  env=box.env(x.display, HOME="relative/home", ZVK_HEADLESS="0",
                                              PATH=path_without_zenity()))
    check(code == 1, f"an unknown user folder exits {code}, not 1:\n{err}")
    said = [l for l in err.splitlines() if l.startswith("Korvane can't find your user folder")]
    check(len(said) == 1, f"standard error carries the message:\n{err}")
    check(any(l.startswith("[ZVK] the desktop's message box could not be shown (") and not
              l.startswith("[ZVK] the desktop's message box could not be shown ()") and said[0] in l
              for l in err.splitlines()), f"the log says no box could show it, and why:\n{err}")
    check("[ZVK] message box (error)" not in err, f"no box is said to be shown:\n{err}")


@case(shipped=False)
def case_no_user_folder_box_killed(box):
    """The box of a start-up failure stands when the program is stopped by
    SIGTERM, or killed by SIGKILL, which no handler sees: the box goes with
    the program each time, none of its helper processes (SDL's box draws in
    a process of its own) waiting on for an answer."""
    for sig in (signal.SIGTERM, signal.SIGKILL):
        with XServer() as x:
            def drive(proc):
                info = wait_window(x.display, step(), proc)
                if info:
                    proc.send_signal(sig)
                    ended_by(proc, step())
                deadline = step()
                while window_info(x.display) and time.monotonic() < deadline:
                    time.sleep(0.1)
                return {"box": bool(info), "gone": not window_info(x.display)}
            code, _, err, seen = box.run("--help", display=x.display, during=drive,
                                         env=box.env(x.display, HOME="relative/home", ZVK_HEADLESS="0",
                                                     PATH=path_without_zenity()))
        check(seen.get("box"), f"{sig.name}: a box shows the message:\n{err}")
        check(code in (1, -sig), f"{sig.name} ends the program, not {code}:\n{err}")
        check(seen.get("gone"), f"{sig.name}: the box goes with the program:\n{err}")


# What the program reads from its data folder when it starts and boots the
# game. Controller Pak files are read only when the game opens a pak, which
# the synthetic game never does; the markers beside them are only looked for.
START_FILES = ["general.json", "graphics.json", "sound.json", "enhancements.json", "unlocks.json", "cheats.json",
               "controls.json", "mods.json", os.path.join("saves", "zvk.n64.us.1.0.bin")]
# How each kind of thing in a file's place is made, and the words naming it.
NOT_FILES = {"folder": (os.makedirs, "a folder"), "fifo": (os.mkfifo, "a named pipe")}


@case
def case_start_files_not_files(box):
    """Every file the start reads, made a folder, and then a named pipe
    (which must not stall the start: nobody ever writes into it): the game
    boots on the defaults (the save is read only then) and plays to its end,
    one line refuses each such file saying what it is, and the run closes
    normally. Writes the run
    makes later into those places fail or replace the pipe, each said in a
    line of its own."""
    rom = box.write_rom("synthetic.z64")
    for kind, (make, words) in NOT_FILES.items():
        data = box.seed_data()
        for name in os.listdir(data):
            path = os.path.join(data, name)
            if name not in ("assets", "portable.txt", os.path.basename(rom)):
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        os.makedirs(os.path.join(data, "saves"))
        for name in START_FILES:
            make(os.path.join(data, name))
        with XServer() as x:
            code, out, err, _ = box.run("--rom", "synthetic.z64", "--boot", display=x.display)
        said = lines(out) + lines(err)
        for name in START_FILES:
            # The path itself, not its backup's or temporary file's.
            naming = re.compile(re.escape(os.path.join(data, name)) + r"(?![\w.~-])")
            refusals = [l for l in said if naming.search(l) and words in l]
            check(len(refusals) == 1, f"{name} as {words}: one line refuses it, not {refusals}:\n{err}")
        check_closed_normally(box, code, err)


# A stranger's things at the names the program stages its files under.
PLANTED = {"fifo": lambda path, victim: os.mkfifo(path), "link": lambda path, victim: os.symlink(victim, path)}


@case
def case_start_staged_names_not_files(box):
    """A named pipe, then a link to a file outside the data folder, at the
    staged name of every file the start writes: each settings file, the
    save and the stored ROM. The game boots and plays to its end without
    waiting on a pipe; every file written goes in place of what stood at
    its staged name, each said in one line naming it; the save and the ROM
    are written so; the link's file keeps its bytes, and no file becomes a
    link."""
    box.write_rom("synthetic.z64")
    victim = os.path.join(box.root, "victim")
    staged = START_FILES + ["zvk.n64.us.1.0.z64"]
    for kind, plant in PLANTED.items():
        data = box.seed_data()
        for name in os.listdir(data):
            path = os.path.join(data, name)
            if name not in ("assets", "portable.txt", "synthetic.z64"):
                shutil.rmtree(path) if os.path.isdir(path) and not os.path.islink(path) else os.remove(path)
        os.makedirs(os.path.join(data, "saves"))
        with open(victim, "w") as f:
            f.write("the victim's own bytes")
        for name in staged:
            plant(os.path.join(data, name + ".temp"), victim)
        with XServer() as x:
            code, out, err, _ = box.run("--rom", "synthetic.z64", "--boot", display=x.display)
        check_closed_normally(box, code, err)
        with open(victim) as f:
            check(f.read() == "the victim's own bytes", f"{kind}: nothing is written through a staged name")
        said = lines(out) + lines(err)
        written = []
        for name in staged:
            path, temp = os.path.join(data, name), os.path.join(data, name + ".temp")
            check(not os.path.islink(path), f"{kind}: {name} is no link")
            if os.path.lexists(temp):
                check(name not in ("zvk.n64.us.1.0.z64", START_FILES[-1]), f"{kind}: {name} is written:\n{err}")
                continue  # not written in this run
            removed = [l for l in said if l.startswith(f"[ZVK] {temp} was a ")]
            check(len(removed) == 1 and os.path.isfile(path), f"{kind}: {name} written in its place, said once:\n{err}")
            written.append(name)
        report(f"{kind}: written in its place: {' '.join(written)}")


@case(shipped=False)
def case_needed_folder_unmakable(box):
    """A data folder the start can't make its folders in (read-only, which
    root may write anyway, or a file where the mods folder belongs): one
    clear message, in a box as well, and exit 1, never an exception."""
    code, _, err, _ = box.run("--help")
    check(code == 0, f"the first start exits {code}:\n{err}")
    data = box.data
    mods = os.path.join(data, "mods")
    shutil.rmtree(mods)
    read_only = os.geteuid() != 0
    if read_only:
        os.chmod(data, 0o555)
    else:
        open(mods, "w").close()
    try:
        code, _, err, _ = box.run()
    finally:
        os.chmod(data, 0o755)
    check(code == 1, f"the start exits {code}, not 1:\n{err}")
    check(f"Korvane can't create its data folder {mods}: " in err, f"the message names the folder:\n{err}")
    check("[ZVK] message box (error): Korvane: Skarnel PC: Korvane can't create its data folder" in err,
          "the message is shown in a box")
    check("UNHANDLED EXCEPTION" not in err, f"no exception ends the start:\n{err}")


# The lines of the two messages (not read, not saved) that name the case's
# temporary folder, and the line after each, in the window on a 1280x720
# display.
NOT_SAVED_PATH_LINES = [(375, 248, 780, 282), (375, 308, 780, 342)]


@case
def case_not_saved_at_start(box):
    """A folder where controls.json belongs, at a start after the first:
    the message that it could not be read, and then not written, raised
    before the first frame, stands over the launcher in the first steady
    picture, its long paths wrapped inside the box (not_saved_at_start.png);
    the launcher hears no key while it stands, and Return answers its
    focused OK, the launcher alone standing after."""
    store_rom(box)
    os.makedirs(os.path.join(box.seed_data(), "controls.json", "in_the_way"))
    with XServer() as x:
        def drive(proc):
            # The case's own temporary folder is in the path's first two lines.
            seen = {"told": window_matches(x.display, proc, "not_saved_at_start.png", step(),
                                           skip=NOT_SAVED_PATH_LINES)}
            if not seen["told"]:
                return seen
            seen["answered"] = press_to(x.display, proc, ["launcher"], "Return")
            seen["no game"] = not game_launched(proc)
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("told"), f"the first steady picture shows the message (not_saved_at_start.actual.png):\n{err}")
    check(seen.get("answered"), f"Return answers the message's OK, the launcher standing after:\n{err}")
    check(seen.get("no game", True), f"the key that answered reaches no launcher entry:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_normal_end(code, err)


# The lines of the two messages that name the case's temporary folder, in
# the window, by the display's size; and the displays the case uses.
NOT_SAVED_FIRST_LINES = {(1280, 720): [(375, 222, 780, 238), (375, 318, 780, 334)], (640, 480): [(188, 127, 392, 138)]}


def controls_not_read_in(box, *folders):
    """The program's folder moved into `folders` below the case's own, and a
    folder standing where controls.json belongs."""
    store_rom(box)
    deep = os.path.join(box.root, *folders)
    os.makedirs(deep)
    moved = os.path.join(deep, "wd")
    os.rename(box.wd, moved)
    box.wd = box.data = moved
    os.makedirs(os.path.join(box.seed_data(), "controls.json", "in_the_way"))


def message_answered(box, size, golden, skip):
    """A start on a display of `size` whose message matches the golden (the
    boxes `skip` left out), Return answering it and the window's close
    button ending the program: (exit code, stderr, seen)."""
    with XServer(*size) as x:
        def drive(proc):
            seen = {"told": window_matches(x.display, proc, golden, step(), skip=skip)}
            if seen["told"]:
                seen["answered"] = press_to(x.display, proc, ["launcher"], "Return")
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("answered", not seen.get("told")), f"Return answers the message:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    return code, err, seen


@case
def case_not_saved_long_folder(box):
    """The program's folder lies in a folder with a 117-character name and
    a folder stands where controls.json belongs: the message that it could
    not be read (and, at the first of two starts, written) breaks that name
    between its characters, inside the box, in windows of two sizes
    (not_saved_long_folder_1280x720.png, not_saved_long_folder_640x480.png);
    Return answers it."""
    controls_not_read_in(box, "w" * 117)
    for size in NOT_SAVED_FIRST_LINES:
        name = f"not_saved_long_folder_{size[0]}x{size[1]}"
        code, err, seen = message_answered(box, size, name + ".png", NOT_SAVED_FIRST_LINES[size])
        check(seen.get("told"), f"the message stands inside its box ({name}.actual.png):\n{err}")
        check_normal_end(code, err)


# The first line of each message's path, which names the case's temporary
# folder, in the window on a 1280x720 display.
NOT_READ_JAPANESE_LINES = [(540, 246, 780, 259), (540, 318, 780, 331)]


@case
def case_not_read_japanese_folder(box):
    """The program's folder lies in folders with Japanese names and a folder
    stands where controls.json belongs: the message that it could not be
    read draws the path's Japanese in its own glyphs, none as a box, inside
    the box (not_read_japanese_folder.png). A space opens the Japanese
    name, so that it begins a line wherever the temporary folder's name
    ends. Return answers the message."""
    controls_not_read_in(box, " 遊びのフォルダ", "ゲームデータ")
    code, err, seen = message_answered(box, (1280, 720), "not_read_japanese_folder.png", NOT_READ_JAPANESE_LINES)
    check(seen.get("told"), f"the message draws the Japanese path (not_read_japanese_folder.actual.png):\n{err}")
    check("draws as a box" not in err, f"no character of the path is drawn as a box:\n{err}")
    check_normal_end(code, err)


@case
def case_save_not_written(box):
    """The save can't be written (a folder stands where the file belongs):
    the player is told once, in the UI, and the game plays on; SIGTERM
    then ends the run the normal way, the message still up. Run as a
    desktop runs it, with real message boxes: none may hold the close."""
    data = box.seed_data()
    saves = os.path.join(data, "saves")
    os.makedirs(os.path.join(saves, "zvk.n64.us.1.0.bin", "in_the_way"))
    with XServer() as x:
        def drive(proc):
            if not proc.wait_status("prompt Not saved", step()):
                return None
            # Let the game write again (it saves each burst): still one message.
            proc.wait_status("game frames 60", step())
            proc.send_signal(signal.SIGTERM)
            return ended_by(proc, step()), [l for l in proc.status() if l.startswith("prompt ")]
        (code, _, err, seen), _ = boot_run(
            box, x.display, during=drive, env=box.env(x.display, ZVK_HEADLESS="0", ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    check(seen is not None, f"the player is told the save was not written:\n{err}")
    ended, prompts = seen
    check(ended, f"SIGTERM ends the run while the message is up:\n{err}")
    check(prompts == ["prompt Not saved"], f"one message, not {prompts}")
    check("[ZVK] SIGTERM received: closing" in err.splitlines(), f"the program says why it closes:\n{err}")
    check_closed_normally(box, code, err)
    check(not any(".temp" in name for name in os.listdir(saves)), f"no temporary file is left: {os.listdir(saves)}")


SAVE = os.path.join("saves", "zvk.n64.us.1.0.bin")
# The synthetic game's save memory is 128 KiB; its first write changes the
# start of what was there.
SAVE_BYTES = 128 * 1024


@case
def case_save_linked_elsewhere(box):
    """The player keeps the save in a folder of their own (a synced one) and
    leaves a link to it at its name in the data folder: the game's save is
    written through the link, the file it leads to replaced in its own
    folder (its backup beside it), and the link stays, with nothing made
    beside it in the data folder."""
    data = box.seed_data()
    synced = os.path.join(box.root, "synced")
    os.makedirs(synced)
    os.makedirs(os.path.join(data, "saves"))
    target = os.path.join(synced, "zvk.n64.us.1.0.bin")
    mine = b"\xaa" * SAVE_BYTES
    with open(target, "wb") as f:
        f.write(mine)
    link = os.path.join(data, SAVE)
    os.symlink(target, link)
    with XServer() as x:
        (code, _, err, _), _ = boot_run(box, x.display)
    check_closed_normally(box, code, err)
    check(os.path.islink(link) and os.readlink(link) == target, f"the link stays at the save's name:\n{err}")
    with open(target, "rb") as f:
        written = f.read()
    check(len(written) == SAVE_BYTES and written != mine, f"the save is written into the file the link leads to:\n{err}")
    with open(target + ".bak", "rb") as f:
        check(f.read() == mine, "the file it leads to keeps its backup beside it")
    check(sorted(os.listdir(os.path.join(data, "saves"))) == ["zvk.n64.us.1.0.bin"],
          f"nothing is made beside the link: {os.listdir(os.path.join(data, 'saves'))}")
    check(not any(l.startswith(f"[ZVK] {link} is a link") for l in err.splitlines()), f"no write is refused:\n{err}")


@case
def case_save_backup_name_a_folder(box):
    """A folder stands at the save's backup name: the game's save is still
    written, one line says the backup was not made and why, the folder
    keeps what it holds, and the player is told of no unsaved file."""
    data = box.seed_data()
    os.makedirs(os.path.join(data, "saves"))
    save = os.path.join(data, SAVE)
    mine = b"\xaa" * SAVE_BYTES
    with open(save, "wb") as f:
        f.write(mine)
    os.makedirs(os.path.join(save + ".bak", "in_the_way"))
    with XServer() as x:
        (code, _, err, _), _ = boot_run(box, x.display)
    check_closed_normally(box, code, err)
    with open(save, "rb") as f:
        written = f.read()
    check(len(written) == SAVE_BYTES and written != mine, f"the save is written:\n{err}")
    said = [l for l in err.splitlines() if l.startswith(f"[ZVK] {save} is written without a new backup: {save}.bak ")]
    check(len(said) >= 1, f"a line says the backup was not made:\n{err}")
    check(os.path.isdir(os.path.join(save + ".bak", "in_the_way")), "the folder keeps what it holds")
    check("Safe write of" not in err, f"no write failed:\n{err}")


@case
def case_start_while_folder_held(box):
    """Another copy holds the data folder as the program starts with --rom:
    the window comes at once, long before a writer's wait would run out,
    and tells of the wait; the ROM is played from memory meanwhile and
    stored as soon as the folder is free, and the window's close ends the
    run normally."""
    rom = box.write_rom("synthetic.z64")
    data = box.seed_data()
    stored = os.path.join(data, "zvk.n64.us.1.0.z64")
    holder = [hold_lock(data)]

    def free():
        if holder:
            let_go(holder.pop())
    try:
        with XServer() as x:
            def drive(proc):
                seen = {"window": wait_steady(proc, step(), lambda shown: shown[:1] == ["launcher"])}
                seen["at once"] = "gave up waiting for it" not in proc.log()
                seen["told"] = proc.wait_status("prompt Not saved", step()) is not None
                seen["held"] = not os.path.exists(stored)
                free()
                seen["stored"] = wait_until(lambda: read_bytes(stored) == read_bytes(rom), proc, step())
                seen["ended"] = close_window(x.display, proc)
                return seen
            code, _, err, seen = box.run("--rom", "synthetic.z64", display=x.display, during=drive)
    finally:
        free()
    check(seen.get("window"), f"the window shows the launcher while the folder is held:\n{err}")
    check(seen.get("at once"), f"the window comes before a writer's whole wait runs out:\n{err}")
    check(seen.get("told"), f"the window tells of the wait:\n{err}")
    check(seen.get("held"), f"nothing is stored while the folder is held:\n{err}")
    check(seen.get("stored"), f"the ROM is stored once the folder is free:\n{err}")
    check(seen.get("ended"), f"the window's close ends the run:\n{err}")
    check_closed_normally(box, code, err)


def read_bytes(path):
    try:
        with open(path, "rb") as f:
            return f.read()
    except OSError:
        return None
