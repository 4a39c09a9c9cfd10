"""The routes a player takes through the program that many cases walk:
the launcher, the settings and their tabs, playing, and the quit prompt."""
import os
import signal
import subprocess
import time

from .base import PLAYS_ON, check, check_normal_end, kept_name, step
from .display import XServer, ask_to_close
from .pictures import window_matches
from .sandbox import boot_run, hold_lock, let_go, store_rom
from .inputs import press_keys
from .mod_files import add_mods


# The settings modal's tabs in the modal's order, Netplay hidden.
SETTINGS_TABS = ["general", "graphics", "controls", "sound", "enhancements", "unlocks", "cheats", "mods"]


def settings_box(box):
    store_rom(box)
    add_mods(box)


def launcher_shown(x, proc, deadline):
    # With a stored ROM the first entry reads "Start Game".
    return window_matches(x.display, proc, "launcher_start.png", deadline)


def walk_settings_tabs(display, proc, to="general", at=lambda tab: True):
    """From the launcher as it first stands, "Settings" (the third entry: the
    first key only enters keyboard navigation) opens the settings modal on
    General; Right and Return on the tab bar then step along it to the tab
    `to`, the focus staying on the tab just chosen. `at`(tab) is asked on
    General and on each tab reached, and a no ends the walk there. True once
    `to` is reached."""
    press_keys(display, proc, step(), "Down", "Down", "Down", "Return")
    for i, tab in enumerate(SETTINGS_TABS[:SETTINGS_TABS.index(to) + 1]):
        if i > 0:
            press_keys(display, proc, step(), "Right", "Return")
        if not at(tab):
            return False
    return True


def settings_after_answer(display, proc, to="general"):
    """With a message over the launcher answered by key (keyboard navigation
    on, the focus back on "Start Game"), "Settings" two entries down opens
    the settings on General; Right and Return step along the tab bar to
    `to`. True once it stands."""
    if not press_to(display, proc, ["settings"], "Down", "Down", "Return"):
        return False
    tabs = SETTINGS_TABS[1:SETTINGS_TABS.index(to) + 1]
    for tab in tabs:
        press_keys(display, proc, step(), "Right", "Return")
    return not tabs or wait_steady(proc, step(), lambda shown: shown == ["settings"])


def settings_at(x, program, tab):
    """The launcher, then the settings walked to `tab` by keys: gives the
    seen dict of a case's drive ("launcher", "at tab"). A failed step ends
    the program at once, so that the case's checks say which step failed,
    not the run's time-out."""
    seen = {"launcher": launcher_shown(x, program, step())}
    seen["at tab"] = seen["launcher"] and walk_settings_tabs(x.display, program, tab)
    if not seen["at tab"]:
        program.send_signal(signal.SIGTERM)
    return seen


def exit_from_settings(display, proc):
    """With the focus back on "Settings" after the modal closed, "Exit" is
    three entries down (past the preset and "Add to Steam"): True once it has
    ended the program."""
    press_keys(display, proc, step(), "Down", "Down", "Down", "Return")
    return ended_by(proc, step())


def wait_steady(program, deadline, want=lambda shown: True):
    """Whether the UI says it stands (three frames alike with no input) with
    `want`(what it shows) true, past the status lines waited on so far."""
    while True:
        line = program.wait_status("steady", deadline)
        if line is None:
            return False
        if want(line.split()[1:]):
            return True


def wait_until(condition, program, deadline):
    """Whether the condition on what the program wrote comes true before the
    program ends or the deadline passes."""
    while not condition():
        if program.poll() is not None or time.monotonic() >= deadline:
            return condition()
        time.sleep(0.1)
    return True


def ended_by(program, deadline):
    """Whether the program ends before the deadline."""
    try:
        program.wait(max(1, deadline - time.monotonic()))
        return True
    except subprocess.TimeoutExpired:
        return False


def press_to(display, program, screens, *keys):
    """Presses the keys; True once the screens standing are `screens`
    (bottom first: ["game", "settings"]) and steady."""
    press_keys(display, program, step(), *keys)
    return wait_steady(program, step(), lambda shown: shown == screens)


def close_window(display, program):
    """The window's close button where nothing asks back: True once the
    program has ended."""
    ask_to_close(display, program, step(), lambda: program.poll() is not None)
    return ended_by(program, step())


def ask_to_quit(display, program, deadline):
    """The window's close button, pressed while a game plays: True once the
    UI says its quit prompt is up."""
    up = []

    def prompt_up():
        if not up and program.wait_status("prompt Are you sure you want to quit?", 0) is not None:
            up.append(True)
        return bool(up)
    ask_to_close(display, program, deadline, prompt_up)
    return prompt_up()


def answer_quit(display, program, deadline):
    """"Quit", two to the left of the focused "Cancel": True once the program
    has ended."""
    press_keys(display, program, deadline, "Left", "Left", "Return")
    return ended_by(program, max(deadline, step()))


def quit_game(display, program, deadline):
    """Ends a game that plays the way a player does: the window's close
    button asks in the UI whether to quit, and "Quit" answers once the
    prompt says it is up. True once the program has ended."""
    return ask_to_quit(display, program, deadline) and answer_quit(display, program, deadline)


def play_and(box, act, quit_golden=None):
    """Boots the synthetic game on a 1280x720 display, lets `act`(x, proc)
    drive it once the game's picture stands (it gives a dict of what it saw),
    then quits the game the way a player does; with `quit_golden` the quit
    prompt, before any key, is read against that golden first ("quit
    prompt"). Gives (code, stderr, seen)."""
    with XServer() as x:
        def drive(proc):
            seen = {"game": proc.wait_status("game frames 30", step()) is not None}
            if seen["game"]:
                seen.update(act(x, proc))
            up = ask_to_quit(x.display, proc, step())
            if up and quit_golden is not None:
                seen["quit prompt"] = window_matches(x.display, proc, quit_golden, step())
            seen["ended"] = up and answer_quit(x.display, proc, step())
            return seen
        (code, _, err, seen), _ = boot_run(box, x.display, during=drive,
                                           env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    check(seen.get("game"), f"the game plays:\n{err}")
    return code, err, seen


def play_in_settings(box, act):
    """As play_and, with F1 in play opening the settings first ("opened");
    `act` drives them once they stand over the game."""
    def opened_then(x, proc):
        seen = {"opened": press_to(x.display, proc, ["game", "settings"], "F1")}
        if seen["opened"]:
            seen.update(act(x, proc))
        return seen
    code, err, seen = play_and(box, opened_then)
    check(seen.get("opened"), f"F1 in play opens the settings:\n{err}")
    return code, err, seen


def check_quit_ends(code, err, seen):
    """The quit prompt's Quit, given after a play_and run, ended the game
    normally."""
    check(seen.get("ended"), f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


# Where the settings show the page of their current tab, below the tab bar,
# in the program's window on a 1280x720 display (1152x648).
SETTINGS_PAGE_AREA = (50, 100, 1100, 540)


# The Controls page's list in the window on a 1280x720 display: where the
# wheel turns over it, and a point of its scroll bar's handle both with the
# list at its end and a few wheel steps back, dragged up.
CONTROLS_LIST_AT = (300, 300)
CONTROLS_LIST_AREA = (45, 90, 560, 535)
# Where the pointer rests over the launcher's bare art before the keys hide
# it: over the Controls list later, and far enough from CONTROLS_LIST_AT
# that moving there counts as the mouse taken up again.
POINTER_REST_AT = (300, 150)


def game_launched(program):
    """Whether a game was launched: the launch says so, and every steady
    picture after it counts the game among what the window shows."""
    return any(l.startswith("game started") or (l.startswith("steady ") and "game" in l.split())
               for l in program.status())


def press_start_game(display, program):
    # The first key only enters keyboard navigation, on "Start Game".
    press_keys(display, program, step(), "Down", "Return")


def with_lock_held(x, path, act, end):
    """A drive for Sandbox.run: once the launcher shows, another program
    holds `path`'s lock (hold_lock) while `act`(program, seen) acts and
    `end`(program) asks the program to end. seen["ended"] says whether it
    ended with the lock still held; the lock is let go whatever happened."""
    def drive(proc):
        seen = {"launcher": launcher_shown(x, proc, step())}
        if not seen["launcher"]:
            return seen
        holder = hold_lock(path)
        try:
            act(proc, seen)
            end(proc)
            seen["ended"] = ended_by(proc, step())
        finally:
            let_go(holder)
        return seen
    return drive


# What a player leaves in a file they broke by hand.
BROKEN_BY_HAND = b"{ not json \xff\xfe"


def broken_by_hand(box, name):
    """The data folder's file `name` as a player broke it, with no backup;
    gives its path."""
    path = os.path.join(box.data, name)
    with open(path, "wb") as f:
        f.write(BROKEN_BY_HAND)
    return path


def answer_not_read(display, proc):
    """At a start that could not read a file: gives the seen dict of a
    case's drive, "told" the whole text the player was told and "answered"
    whether Return on the message's OK left the launcher standing."""
    seen = {"told": proc.wait_status("told Not read", step())}
    seen["answered"] = (proc.wait_status("prompt Not read", step()) is not None
                        and press_to(display, proc, ["launcher"], "Return"))
    return seen


def check_kept_aside(box, path, told, err):
    """After the run: the player was told the name the file broken by hand
    is kept under, beside it, the log names the same, that name holds its
    bytes, and no other name of it (the file written anew, its backup) does."""
    kept = kept_name(told, path)
    check(kept is not None, f"the player is told where the unread file is kept, not {told}:\n{err}")
    name = os.path.basename(path)
    check(os.path.dirname(kept) == box.data and os.path.basename(kept).startswith(name + ".unread-"),
          f"it is kept beside it: {kept}")
    check(f"[ZVK] {path} is not valid JSON: kept as {kept}," in err, f"the log names the same file:\n{err}")
    with open(kept, "rb") as f:
        check(f.read() == BROKEN_BY_HAND, "the player's bytes are kept under that name")
    for other in os.listdir(box.data):
        if other.startswith(name) and os.path.join(box.data, other) != kept:
            with open(os.path.join(box.data, other), "rb") as f:
                check(f.read() != BROKEN_BY_HAND, f"{other} does not hold the player's bytes")
