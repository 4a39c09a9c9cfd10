"""The program's end: a close request, signals, a destroyed window, a
message up at a signal, and crash reports."""
import json
import os
import signal
import time

from ..harness.base import (PLAYS_ON, QUIT_PROMPT_LINE, RUN_TIMEOUT, case, check, check_closed_normally,
    check_normal_end, register, report, step)
from ..harness.display import (XServer, ask_to_close, destroy_window, path_without_zenity, program_windows, window_id,
    window_size)
from ..harness.sandbox import boot_run, store_rom
from ..harness.inputs import press_keys
from ..harness.menus import (close_window, ended_by, launcher_shown, press_start_game, press_to, quit_game,
    settings_box, wait_until, with_lock_held)
from ..harness.pictures import window_matches


@case
def case_close_before_start(box):
    # No --boot: the launcher waits for a game that never starts.
    with XServer() as x:
        code, _, err, sent = box.run(display=x.display, during=lambda p: ask_to_close(x.display, p, step()))
    check(sent >= 1, "a close request reached the window")
    check_normal_end(code, err, "closing the window")
    check(QUIT_PROMPT_LINE not in err, "no game ran: nothing to ask")


@case
def case_close_after_boot(box):
    """A close request while the game plays asks in the UI whether to quit;
    its "Quit" ends the run long before the game would end by itself (it is
    asked to play for hours)."""
    with XServer() as x:
        def quit_while_playing(proc):
            return bool(proc.wait_status("game frames 1", step())) and quit_game(x.display, proc, step())
        (code, _, err, in_time), _ = boot_run(box, x.display, during=quit_while_playing,
                                              env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    check(in_time, f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)
    check(QUIT_PROMPT_LINE not in err.splitlines(), f"the prompt is asked in the UI:\n{err}")


def crash_while_launcher_shows(box, send):
    """Runs the program to its launcher, then `send(proc)` signals it; gives
    (stderr, the report's text) once the crashed run has ended with its
    report begun by its title."""
    with XServer() as x:
        def signal_when_shown(proc):
            size = window_size(x.display, time.monotonic() + RUN_TIMEOUT, proc)
            send(proc)
            return size
        code, _, err, size = box.run(display=x.display, during=signal_when_shown)
    check(size is not None, "the window opened")
    check(code != 0, f"the crashed run exits {code}")
    report = os.path.join(box.wd, "crash_log.txt")
    check(os.path.isfile(report), f"crash_log.txt is written:\n{err}")
    text = open(report).read()
    check(text.startswith("Korvane (Grael Skarnel PC) crashed.\n"), f"the report begins with its title:\n{text}")
    return err, text


@case
def case_crash_report(box):
    # A fault from outside while the launcher waits: the report lands in the
    # working folder, the notice is logged and the run does not end cleanly.
    err, _ = crash_while_launcher_shows(box, lambda proc: proc.send_signal(signal.SIGSEGV))
    check(any(l.startswith("[ZVK] crash notice: Korvane: Skarnel PC: The game crashed.") for l in err.splitlines()),
          f"the notice is logged:\n{err}")


@case
def case_crash_report_second_signal(box):
    # A fault sent from outside and an abort a millisecond behind it, while
    # the report is being written: one whole report, which names the sender.
    def two_signals(proc):
        proc.send_signal(signal.SIGSEGV)
        time.sleep(0.001)
        proc.send_signal(signal.SIGABRT)
    err, text = crash_while_launcher_shows(box, two_signals)
    check(f"\nException: SIGSEGV sent by process {os.getpid()} (code 0xC0000005, in " in text,
          f"the report names the sender:\n{text}")
    check(" address " not in text, f"a sent signal carries no address:\n{text}")
    check("\nGame functions on the stack (most recent first, best effort):\n" in text, f"the report is whole:\n{text}")
    check(err.count(" crashed.\n") == 1, f"one report:\n{err}")
    check(text in err, f"standard error carries the same report:\n{err}")
    check(any(l.startswith("[ZVK] crash notice: Korvane: Skarnel PC: The game crashed.") for l in err.splitlines()),
          f"the notice is logged:\n{err}")


def end_while_playing_case(end, how, said):
    """The game plays (its picture on the screen) and is ended from outside
    the way `end` does it: the program says why and the run ends as a close
    does, without asking. The game would play for hours by itself; the time
    to the end is reported."""
    def run(box):
        with XServer() as x:
            def drive(proc):
                if not proc.wait_status("game frames 1", step()):
                    return None
                end(x.display, proc)
                sent = time.monotonic()
                return time.monotonic() - sent if ended_by(proc, step()) else None
            (code, _, err, took), _ = boot_run(box, x.display, during=drive,
                                               env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
        check(took is not None, f"{how} ends the playing game:\n{err}")
        report(f"ended {took:.2f} s after {how}")
        check(f"[ZVK] {said}: closing" in err.splitlines(), f"the program says it closes because {said}:\n{err}")
        check_closed_normally(box, code, err)
    return run


register("sigterm_while_playing", end_while_playing_case(lambda display, proc: proc.send_signal(signal.SIGTERM),
                                                         "SIGTERM", "SIGTERM received"))
register("sigint_while_playing", end_while_playing_case(lambda display, proc: proc.send_signal(signal.SIGINT),
                                                        "SIGINT", "SIGINT received"))


register("window_destroyed_while_playing",
         end_while_playing_case(destroy_window, "xdotool windowclose", "the window was destroyed"))


@case
def case_window_destroyed_beside_another_copy(box):
    """The same end of the window with a second copy's launcher on the
    display, as a player who started the program twice has it: its window
    came last and holds the focus, so no request of the first copy fails on
    the window that went. The first copy still sees its window's end, says
    so and ends as a close does; the second plays on until SIGTERM."""
    others = []
    with XServer() as x:
        def drive(proc):
            own = window_id(x.display) if proc.wait_status("game frames 1", step()) else None
            if own is None:
                return None
            others.append(box.start(display=x.display, env=box.env(x.display)))
            if not wait_until(lambda: len(program_windows(x.display)) == 2, others[0], step()):
                return None
            destroy_window(x.display, proc, own)
            return ended_by(proc, step())
        try:
            (code, _, err, ended), _ = boot_run(box, x.display, during=drive,
                                                env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
            check(ended, f"closing the first copy's window beside the second's ends it within a step:\n{err}")
            check("[ZVK] the window was destroyed: closing" in err.splitlines(), f"the first copy says why:\n{err}")
            check_closed_normally(box, code, err)
            other = others.pop()
            check(other.poll() is None, f"the second copy plays on:\n{other.log()}")
            other.send_signal(signal.SIGTERM)
            code, _, err = other.finish(time.monotonic() + RUN_TIMEOUT)
            check_normal_end(code, err, "the second copy")
        finally:
            for other in others:
                other.kill()


def children(pid):
    """The program's child processes (a box is shown by one)."""
    found = []
    try:
        tasks = os.listdir(f"/proc/{pid}/task")
    except OSError:
        return found
    for task in tasks:
        try:
            with open(f"/proc/{pid}/task/{task}/children") as f:
                found += f.read().split()
        except OSError:
            pass
    return found


def needs_other_mod(box):
    """An enabled mod that lacks the mod it depends on: the game can't start."""
    mod = os.path.join(box.seed_data(), "mods", "needs_other")
    os.makedirs(mod)
    with open(os.path.join(mod, "mod.json"), "w") as f:
        json.dump({"game_id": "zvk", "id": "needs_other", "display_name": "Needs Other", "version": "1.0.0",
                   "minimum_runtime_version": "0.1.0", "authors": ["Korvane tests"],
                   "dependencies": ["absent_mod"]}, f)


MOD_ERROR_LINE = "[ZVK] message (error): Korvane: Skarnel PC: Error loading mods:"


def mod_error_run(box, x, act):
    """Start Game from the launcher with needs_other enabled, on a desktop
    (no ZVK_HEADLESS) with no zenity on its PATH; once the message says the
    game can't start, `act`(proc, seen) answers it. Gives (code, err, seen);
    seen["shown"] is whether the window showed the message and
    seen["children"] the child processes seen meanwhile."""
    store_rom(box)
    needs_other_mod(box)

    def drive(proc):
        seen = {"launcher": launcher_shown(x, proc, step()), "children": []}
        if not seen["launcher"]:
            return seen
        press_start_game(x.display, proc)
        deadline = step()
        while proc.wait_status("prompt Korvane: Skarnel PC", min(deadline, time.monotonic() + 0.2)) is None:
            seen["children"] += children(proc.pid)
            if proc.poll() is not None or time.monotonic() >= deadline:
                return seen
        seen["shown"] = window_matches(x.display, proc, "mod_error_message.png", step())
        seen["children"] += children(proc.pid)
        act(proc, seen)
        return seen
    code, _, err, seen = box.run(display=x.display, during=drive,
                                 env=box.env(x.display, ZVK_HEADLESS="0", PATH=path_without_zenity()))
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("shown"), f"the window shows why the game can't start (mod_error_message.actual.png):\n{err}")
    check(seen.get("children") == [], f"no other program shows it: {seen.get('children')}")
    check(MOD_ERROR_LINE in err, f"the log keeps what the player read:\n{err}")
    return code, err, seen


@case
def case_mod_error_in_the_window(box):
    """A mod the game can't start with, on a desktop without zenity: the
    program's own window says so (mod_error_message.png), no box of another
    program; Return answers it, the launcher stands again, and the window's
    close button ends the run."""
    with XServer() as x:
        def answer(proc, seen):
            seen["answered"] = press_to(x.display, proc, ["launcher"], "Return")
            seen["ended"] = close_window(x.display, proc)
        code, err, seen = mod_error_run(box, x, answer)
    check(seen.get("answered"), f"Return answers the message, the launcher standing after:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_closed_normally(box, code, err)


BOX_NOT_SHOWN = "[ZVK] the desktop's message box could not be shown ("


# The window around the inside of the message prompt of
# mod_error_message.png, as boxes (left, top, right, bottom); the prompt's
# rounded, translucent rim shows what lies beneath it.
AROUND_PROMPT = ((0, 0, 1152, 240), (0, 408, 1152, 648), (0, 240, 370, 408), (782, 240, 1152, 408))


@case
def case_mod_error_without_desktop_box(box):
    """--boot with a mod that lacks the mod it depends on, on a desktop whose
    X server has no core fonts (a machine without xfonts-base) and no
    zenity, where SDL's box has nothing to draw with: the program's own
    window shows the message as a prompt (mod_error_message.png), and no
    line says a box showed it. Whether the message came while the window
    drew or before, a desktop box tried for it is said to have failed, with
    SDL's reason. Return answers it, the launcher stands again, and the
    window's close button ends the run."""
    store_rom(box)
    needs_other_mod(box)
    with XServer(core_fonts=False) as x:
        def drive(proc):
            seen = {"prompt": proc.wait_status("prompt Korvane: Skarnel PC", step()) is not None}
            if not seen["prompt"]:
                return seen
            # Only the prompt is compared: a message that came while no
            # frame drew waits for the next one, which by then may draw the
            # launcher the failed boot went back to beneath it.
            seen["shown"] = window_matches(x.display, proc, "mod_error_message.png", step(), skip=AROUND_PROMPT)
            seen["answered"] = press_to(x.display, proc, ["launcher"], "Return")
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run("--boot", display=x.display, during=drive,
                                     env=box.env(x.display, ZVK_HEADLESS="0", PATH=path_without_zenity()))
    check(seen.get("prompt"), f"the window opens a prompt with the message:\n{err}")
    check(seen.get("shown"), f"the window shows why the game can't start (mod_error_message.actual.png):\n{err}")
    check(MOD_ERROR_LINE in err, f"the log keeps what the player read:\n{err}")
    check_box_failure_said(err, "Korvane: Skarnel PC: Error loading mods:", MOD_ERROR_LINE, required=False)
    check(seen.get("answered"), f"Return answers the message, the launcher standing after:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_closed_normally(box, code, err)


def check_box_failure_said(err, message, shown_line, required=True):
    """The log never says a box showed the message; a desktop box tried for
    it (always, when `required`) is said once to have failed, with SDL's
    reason, before the window shows it."""
    check("[ZVK] message box (" not in err, f"no box is said to be shown:\n{err}")
    failed = [l for l in err.splitlines() if l.startswith(BOX_NOT_SHOWN)]
    if not failed and not required:
        return
    check(len(failed) == 1 and f"): {message}" in failed[0],
          f"the log says once that the desktop's box could not show the message:\n{err}")
    check(not failed[0].startswith(BOX_NOT_SHOWN + ")"), f"SDL's reason is given:\n{err}")
    check(err.find(failed[0]) < err.find(shown_line), f"the window shows it after the box failed:\n{err}")


@case
def case_sigterm_with_a_message_up(box):
    """The message that the game can't start stands in the window when
    SIGTERM comes: it goes, its text stays in the log, and the run ends the
    normal way."""
    with XServer() as x:
        def terminate(proc, seen):
            proc.send_signal(signal.SIGTERM)
            seen["ended"] = ended_by(proc, step())
        code, err, seen = mod_error_run(box, x, terminate)
    check(seen.get("ended"), f"SIGTERM ends the run while the message is up:\n{err}")
    check_closed_normally(box, code, err)


@case
def case_add_to_steam_list_held(box):
    """Add to Steam while another program holds the Steam account's config
    folder (a stuck copy adding its own entry): the log says at once what
    waits, and Exit ends the program in seconds, the add given up with a
    line, Steam's list untouched."""
    settings_box(box)
    config = os.path.join(box.home, ".local", "share", "Steam", "userdata", "12345", "config")
    os.makedirs(config)
    with XServer() as x:
        def add(proc, seen):
            # "Add to Steam" is the fifth entry (the first key only enters
            # keyboard navigation), "Exit" the one below it.
            press_keys(x.display, proc, step(), "Down", "Down", "Down", "Down", "Down", "Return")
            seen["said"] = proc.wait_for("[ZVK] " + config + " is locked by another program", step()) is not None
        drive = with_lock_held(x, config, add, lambda proc: press_keys(x.display, proc, step(), "Down", "Return"))
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("said"), f"the log says at once that Add to Steam waits for the locked folder:\n{err}")
    check(seen.get("ended"), f"Exit ends the program while the folder stays locked:\n{err}")
    # Said only when the end cut the wait short, not when it ran out.
    check("[ZVK] the program is ending: " in err, f"the add is given up with a line:\n{err}")
    check(not os.path.exists(os.path.join(config, "shortcuts.vdf")), "Steam's list is not written")
    check_normal_end(code, err)
