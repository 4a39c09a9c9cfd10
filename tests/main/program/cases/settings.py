"""The settings modal walked by mouse, keys and pad: its tabs at two sizes,
the Graphics page, the menu and F11 keys, the quit icon."""
import json
import os
import shutil
import signal
import subprocess
import time

from ..harness.base import STEP_TIMEOUT, case, check, check_normal_end, kept_name, lines, register, step
from ..harness.display import XServer, grab, window_id, window_size, xdotool
from ..harness.pictures import differing_pixels, wait_moved, window_matches
from ..harness.inputs import pad_script, press_keys, press_pad
from ..harness.mod_files import enabled_mods
from ..harness.sandbox import hold_lock, let_go
from ..harness.menus import (CONTROLS_LIST_AREA, CONTROLS_LIST_AT, POINTER_REST_AT, SETTINGS_PAGE_AREA, SETTINGS_TABS,
    answer_not_read, broken_by_hand, check_kept_aside, check_quit_ends, close_window, ended_by, exit_from_settings,
    launcher_shown, play_and, play_in_settings, press_to, settings_after_answer, settings_at, settings_box, wait_steady,
    wait_until, walk_settings_tabs, with_lock_held)


def resize_window(display, proc, size, deadline):
    """Sizes the program's window as a player drags it (no window manager
    here: the X server takes the size as asked); True once the UI has laid
    it out anew and stands."""
    wid = window_id(display)
    check(wid is not None, f"the window on {display} is there to size")
    xdotool(display, "windowsize", "--sync", wid, str(size[0]), str(size[1]))
    return window_size(display, deadline, proc) == size and wait_steady(proc, deadline)


def settings_tabs_case(size=None):
    """"Settings" opens the settings modal on General; Right and Return on
    the tab bar step through the tabs (Netplay hidden), each matching its
    golden. The Mods tab lists both mods in load order; Return on the details
    panel's enable toggle enables the first, which the mod list's file holds
    once the UI has settled. Escape closes the modal and "Exit" ends the
    program. With a `size` the window is first sized so (a 4:3 window, say:
    the pages must not overlap or cut their words there either), and its
    goldens carry the size in their names. The goldens are remade with
    ZVK_UPDATE_GOLDEN=1 (look at them before committing)."""
    shape = "" if size is None else f"_{size[0]}x{size[1]}"

    def run(box):
        settings_box(box)
        # The first window is 16:9 on either display; a taller one leaves
        # room for a 4:3 window in sight.
        with XServer(*((1280, 720) if size is None else (1280, 1024))) as x:
            def drive(proc):
                seen = {"launcher": launcher_shown(x, proc, step())}
                if not seen["launcher"]:
                    return seen
                if size is not None:
                    seen["sized"] = resize_window(x.display, proc, size, step())
                    if not seen["sized"]:
                        return seen
                def shown(tab):
                    seen[tab] = window_matches(x.display, proc, f"settings_{tab}{shape}.png", step())
                    return seen[tab]
                if not walk_settings_tabs(x.display, proc, "mods", shown):
                    return seen
                # Into the list (its first entry, Lantern, is selected), over to
                # the details panel's enable toggle, and switch it on.
                press_keys(x.display, proc, step(), "Down", "Right", "Return")
                seen["enabled"] = wait_until(lambda: enabled_mods(box) == ["lantern"], proc, step())
                press_keys(x.display, proc, step(), "Escape")
                seen["closed"] = window_matches(x.display, proc, f"launcher_closed{shape}.png", step())
                seen["ended"] = exit_from_settings(x.display, proc)
                return seen
            code, _, err, seen = box.run(display=x.display, during=drive)
        check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
        if size is not None:
            check(seen.get("sized"), f"the window takes the size {size[0]}x{size[1]} and the UI stands again:\n{err}")
        for tab in SETTINGS_TABS:
            check(seen.get(tab), f"the settings modal shows its {tab} tab (settings_{tab}{shape}.actual.png):\n{err}")
        check(seen.get("enabled"), f"mods.json holds the enabled mod, not {enabled_mods(box)}")
        check(seen.get("closed"), f"Escape closes the modal onto the launcher (launcher_closed{shape}.actual.png)")
        check(seen.get("ended"), "\"Exit\" ends the program")
        check_normal_end(code, err)
    return run


register("settings_tabs", settings_tabs_case())
register("settings_tabs_1024x768", settings_tabs_case((1024, 768)))


def map_tab_keys(display):
    """Gives the X server's F16 and F17 keys (evdev's keycodes 194 and 195,
    which its default map names Launch7 and Launch8) their own names, so
    that xdotool can press them. SDL reads the key map when it starts: this
    comes before the program does."""
    subprocess.run(["xmodmap", "-display", display, "-e", "keycode 194 = F16", "-e", "keycode 195 = F17"],
                   check=True, timeout=STEP_TIMEOUT, capture_output=True)


@case
def case_keyboard_tab_keys(box):
    """The keyboard's own tab keys, F17 for the next tab and F16 for the one
    before, switch the settings modal's tabs as the pad's shoulder buttons
    do: F17 on General shows Graphics, F16 there shows General again, each
    as the tab bar's walk shows it. Escape closes the modal and "Exit" ends
    the program."""
    settings_box(box)
    with XServer() as x:
        map_tab_keys(x.display)

        def drive(proc):
            seen = {}

            def shown_after(key, tab):
                press_keys(x.display, proc, step(), key)
                seen[key] = window_matches(x.display, proc, f"settings_{tab}.png", step())
                return seen[key]
            seen["launcher"] = wait_steady(proc, step(), lambda shown: shown == ["launcher"])
            if not (seen["launcher"] and walk_settings_tabs(x.display, proc)
                    and shown_after("F17", "graphics") and shown_after("F16", "general")):
                # Ended at once: the checks below say what went wrong, not the run's time-out.
                proc.send_signal(signal.SIGTERM)
                return seen
            check(press_to(x.display, proc, ["launcher"], "Escape"), "Escape closes the modal")
            seen["ended"] = exit_from_settings(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("launcher"), f"the launcher stands:\n{err}")
    check(seen.get("F17"), f"F17 on General shows the Graphics tab (settings_graphics.actual.png):\n{err}")
    check(seen.get("F16"), f"F16 on Graphics shows the General tab (settings_general.actual.png):\n{err}")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check_normal_end(code, err)


@case
def case_menu_key_while_playing(box):
    """The key the Controls page binds to Toggle Menu, Escape by default,
    opens the settings over the game and closes them again. The quit prompt
    that the window's close button then opens shows its focused "Cancel"
    from its first picture (quit_prompt.png), before any key."""
    def act(x, proc):
        press_keys(x.display, proc, step(), "Escape")
        opened = wait_steady(proc, step(), lambda shown: "settings" in shown)
        press_keys(x.display, proc, step(), "Escape")
        return {"opened": opened, "closed": opened and wait_steady(proc, step(), lambda shown: shown == ["game"])}
    code, err, seen = play_and(box, act, quit_golden="quit_prompt.png")
    check(seen.get("opened"), f"Escape in play opens the settings:\n{err}")
    check(seen.get("closed"), f"Escape in the settings closes them onto the game:\n{err}")
    check(seen.get("quit prompt"), f"the quit prompt shows its focus before any key (quit_prompt.actual.png):\n{err}")
    check_quit_ends(code, err, seen)
# The Graphics tab's label in the settings' tab bar, in the window.
GRAPHICS_TAB_AT = (216, 62)


# Down from the Graphics tab through every option that takes the focus (the
# MSAA choices are unavailable here and skipped): to "Screen Filter", the
# last with choices, and on past "Menus Only" to the last, "Clear Menu
# Panels".
DOWNS_TO_SCREEN_FILTER, DOWNS_FROM_SCREEN_FILTER_TO_LAST = 10, 2


def settings_option(box, section, option_id):
    """The value a settings file keeps for the option (None when the file or
    the option is missing)."""
    try:
        with open(os.path.join(box.data, section + ".json")) as f:
            return json.load(f).get(option_id)
    except (OSError, ValueError):
        return None


def graphics_option(box, option_id):
    return settings_option(box, "graphics", option_id)


@case
def case_graphics_last_option(box):
    """On Graphics, Down through the page reaches "Screen Filter", where
    Left and Return choose "CRT" instead of "Scanlines", and then its last
    option, "Clear Menu Panels", which the page has scrolled into sight
    (settings_graphics_last.png); Return switches that off. Escape asks to
    apply the unapplied changes, "Apply" (left of the focused "Discard")
    closes the settings, and after "Exit" the graphics file keeps both."""
    settings_box(box)
    with XServer() as x:
        def drive(proc):
            seen = settings_at(x, proc, "graphics")
            if not seen["at tab"]:
                return seen
            press_keys(x.display, proc, step(), *["Down"] * DOWNS_TO_SCREEN_FILTER, "Left", "Return",
                       *["Down"] * DOWNS_FROM_SCREEN_FILTER_TO_LAST)
            seen["last"] = window_matches(x.display, proc, "settings_graphics_last.png", step())
            press_keys(x.display, proc, step(), "Return")
            # The prompt says it is up while the UI takes the key, before the
            # key's own line: waited for in place of that line.
            xdotool(x.display, "key", "Escape")
            seen["asked"] = (proc.wait_status("prompt Graphics options have unapplied changes.", step()) is not None
                             and wait_steady(proc, step(), lambda shown: "prompt" in shown))
            seen["closed"] = press_to(x.display, proc, ["launcher"], "Left", "Return")
            seen["ended"] = exit_from_settings(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("last"), f"Down reaches the last graphics option, in sight (settings_graphics_last.actual.png):\n{err}")
    check(seen.get("asked"), f"Escape with the changes unapplied asks to apply them:\n{err}")
    check(seen.get("closed"), f"\"Apply\" closes the settings onto the launcher, with nothing left to apply:\n{err}")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check_normal_end(code, err)
    kept = graphics_option(box, "no_menu_scanlines")
    check(kept is False, f"graphics.json keeps \"Clear Menu Panels\" off, not {kept!r}")
    kept = graphics_option(box, "screen_filter")
    check(kept == "CRT", f"graphics.json keeps the screen filter \"CRT\", not {kept!r}")


@case
def case_first_click_on_a_tab(box):
    """In the settings opened by key over the game, the first click on the
    Graphics tab, with the pointer moved there just before, shows that tab:
    the page under the tab bar changes."""
    def act(x, proc):
        press_keys(x.display, proc, step(), "F1")
        if not wait_steady(proc, step(), lambda shown: "settings" in shown):
            return {}
        before = grab(x.display, "first_click_before")
        xdotool(x.display, "mousemove", "--window", window_id(x.display), *map(str, GRAPHICS_TAB_AT))
        xdotool(x.display, "click", "1")
        clicked = proc.wait_status("click 1", step()) is not None
        if not (clicked and wait_steady(proc, step(), lambda shown: "settings" in shown)):
            return {"opened": True}
        after = grab(x.display, "first_click_after")
        return {"opened": True, "changed": differing_pixels(before, after, *SETTINGS_PAGE_AREA) > 5000}
    code, err, seen = play_and(box, act)
    check(seen.get("opened"), f"F1 in play opens the settings and the UI takes the click:\n{err}")
    check(seen.get("changed"), "the first click on the Graphics tab shows its page "
          f"(first_click_before.png, first_click_after.png):\n{err}")
    check_quit_ends(code, err, seen)


@case
def case_mouse_after_pad(box):
    """Inputs in any order: the settings opened and walked to Controls by
    the pad alone (the D-pad to "Settings", A, the right shoulder twice), the
    pointer then moved over the list turns the wheel's steps into the list's
    scrolling; a click on the Graphics tab shows it, and the right shoulder
    right after the click steps on to Sound, whose page differs."""
    settings_box(box)
    script = pad_script(box)

    with XServer() as x:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not seen["launcher"]:
                return seen
            wid = window_id(x.display)
            xdotool(x.display, "mousemove", "--window", wid, *map(str, POINTER_REST_AT))
            press_pad(script, proc, "dpdown", "dpdown", "dpdown", "a", "rightshoulder", "rightshoulder")
            seen["controls"] = wait_steady(proc, step(), lambda shown: shown == ["settings"])
            top = grab(x.display, "pad_controls_top")
            xdotool(x.display, "mousemove", "--window", wid, *map(str, CONTROLS_LIST_AT))
            xdotool(x.display, "click", "--repeat", "4", "5")
            seen["wheel"] = (proc.wait_status("wheel -1", step()) is not None
                             and wait_moved(x.display, top, "pad_controls_wheeled", CONTROLS_LIST_AREA, step()))
            xdotool(x.display, "mousemove", "--window", wid, *map(str, GRAPHICS_TAB_AT))
            xdotool(x.display, "click", "1")
            seen["graphics"] = (proc.wait_status("click 1", step()) is not None
                                and wait_steady(proc, step(), lambda shown: shown == ["settings"]))
            graphics = grab(x.display, "click_graphics")
            press_pad(script, proc, "rightshoulder")
            seen["sound"] = (wait_steady(proc, step(), lambda shown: shown == ["settings"])
                             and differing_pixels(graphics, grab(x.display, "shoulder_after_click"),
                                                  *SETTINGS_PAGE_AREA) > 5000)
            # The pad's Back closes the settings; Exit is three entries down.
            press_pad(script, proc, "back", "dpdown", "dpdown", "dpdown", "a")
            seen["ended"] = ended_by(proc, step())
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive, env=box.env(x.display, ZVK_PAD_SCRIPT=script))
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("controls"), f"the pad opens the settings and steps to Controls:\n{err}")
    check(seen.get("wheel"), "after the pad, the wheel under the moved pointer scrolls the list "
          f"(pad_controls_top.png, pad_controls_wheeled.png):\n{err}")
    check(seen.get("graphics"), f"the click on the Graphics tab is taken:\n{err}")
    check(seen.get("sound"), "the right shoulder after the click changes the tab "
          f"(click_graphics.png, shoulder_after_click.png):\n{err}")
    check(seen.get("ended"), f"Back closes the settings and \"Exit\" ends the program:\n{err}")
    check_normal_end(code, err)


# The settings' quit icon (the arrow out of a door) in the header, in the
# window on a 1280x720 display.
QUIT_ICON_AT = (1016, 62)


@case
def case_quit_icon_prompt_escape(box):
    """In play, the settings opened by key and their quit icon clicked ask
    whether to quit; Escape answers that prompt as its Cancel does (the
    settings stand again, the game plays on), and a second Escape closes the
    settings onto the game."""
    def act(x, proc):
        seen = {}
        xdotool(x.display, "mousemove", "--window", window_id(x.display), *map(str, QUIT_ICON_AT))
        xdotool(x.display, "click", "1")
        seen["asked"] = (proc.wait_status("prompt Are you sure you want to quit?", step()) is not None
                         and wait_steady(proc, step(), lambda shown: shown == ["game", "settings", "prompt"]))
        seen["cancelled"] = press_to(x.display, proc, ["game", "settings"], "Escape")
        seen["closed"] = press_to(x.display, proc, ["game"], "Escape")
        return seen
    code, err, seen = play_in_settings(box, act)
    check(seen.get("asked"), f"the quit icon asks whether to quit:\n{err}")
    check(seen.get("cancelled"), f"Escape cancels the quit prompt, the settings standing again:\n{err}")
    check(seen.get("closed"), f"a second Escape closes the settings onto the game:\n{err}")
    check_quit_ends(code, err, seen)


@case
def case_f11_keeps_window_mode(box):
    """F11 in play switches to full screen and keeps it: after Quit the
    graphics file says "Fullscreen", as the Graphics tab's Apply would have
    written it."""
    def act(x, proc):
        press_keys(x.display, proc, step(), "F11")
        return {}
    code, err, seen = play_and(box, act)
    check_quit_ends(code, err, seen)
    mode = graphics_option(box, "wm_option")
    check(mode == "Fullscreen", f"graphics.json keeps the window mode F11 chose, not {mode!r}")


@case
def case_settings_close_folder_held(box):
    """Another copy holds the data folder's lock when the settings are left:
    the window goes on drawing and taking keys (the player is told, in the
    UI, that the settings wait, and answers it), the log says at once what
    waits for what, and SIGTERM ends the run in seconds, the write given up
    with a line."""
    settings_box(box)
    with XServer() as x:
        def leave_settings(proc, seen):
            seen["general"] = walk_settings_tabs(x.display, proc, "general")
            # Down onto the first option and Right: a changed choice.
            press_keys(x.display, proc, step(), "Down", "Right", "Escape")
            seen["said"] = proc.wait_for("[ZVK] " + box.data, step()) is not None
            seen["told"] = proc.wait_status("prompt Not saved", step()) is not None
            seen["answered"] = seen["told"] and press_to(x.display, proc, ["launcher"], "Return")
            # Taken while the write still waits: not a window that froze
            # until the wait gave up.
            seen["still waiting"] = "was still locked after" not in proc.log()
        drive = with_lock_held(x, box.data, leave_settings, lambda proc: proc.send_signal(signal.SIGTERM))
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("general"), f"the settings open on General:\n{err}")
    check(seen.get("said"), f"the log says at once that the settings wait for the locked folder:\n{err}")
    check("is written once it is free" in err, f"the log names the settings' file and its wait:\n{err}")
    check(seen.get("told"), f"the player is told, in the UI, that the settings wait:\n{err}")
    check(seen.get("answered"), f"the window keeps drawing and takes the key that answers the message:\n{err}")
    check(seen.get("still waiting"), f"the key is taken while the settings still wait:\n{err}")
    check(seen.get("ended"), f"SIGTERM ends the run while the folder stays locked:\n{err}")
    # Said only when the end cut the wait short, not when it ran out.
    check("[ZVK] the program is ending: " in err, f"the write is given up with a line:\n{err}")
    check_normal_end(code, err)


@case
def case_general_unread_kept(box):
    """A general.json the player broke by hand (no backup), broken the same
    way at an earlier start whose copy is still kept: the start tells them,
    in the UI, that it could not be read and names that earlier copy, makes
    no second one, and uses the defaults; a changed choice on General and
    Exit then write general.json anew, and the player's bytes are still
    there, under that name, beside it, once, and in no backup."""
    settings_box(box)
    general = broken_by_hand(box, "general.json")
    earlier = general + ".unread-20261224-080000"
    shutil.copyfile(general, earlier)
    with XServer() as x:
        def drive(proc):
            seen = answer_not_read(x.display, proc)
            seen["general"] = seen["answered"] and settings_after_answer(x.display, proc)
            if not seen["general"]:
                proc.send_signal(signal.SIGTERM)
                return seen
            # Down onto the first option and Right: a changed choice.
            seen["closed"] = press_to(x.display, proc, ["launcher"], "Down", "Right", "Escape")
            seen["ended"] = exit_from_settings(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("answered"), f"Return answers the message, the launcher standing after:\n{err}")
    check(seen.get("general"), f"the settings open on General:\n{err}")
    check(seen.get("closed"), f"Escape closes the settings onto the launcher:\n{err}")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check_normal_end(code, err)
    check_kept_aside(box, general, seen.get("told"), err)
    check(kept_name(seen.get("told"), general) == earlier
          and "the same bytes were set aside there before, so no second copy is made" in seen.get("told"),
          f"the player is told the earlier copy holds the same bytes, not {seen.get('told')}")
    with open(general) as f:
        json.load(f)  # written anew, whole


@case
def case_settings_change_lands_after_folder_held(box):
    """Another copy holds the data folder when Rumble Strength goes from 25
    to 27 and the settings are left, and lets go a second after the
    writers' whole wait (30 s) ran out: the window draws on, the player hears that the
    change waits, and the newest value lands as soon as the folder is free,
    while the program runs; the window closed 4 s later ends it normally."""
    settings_box(box)
    with XServer() as x:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not seen["launcher"]:
                return seen
            before = settings_option(box, "general", "rumble_strength")
            holder = hold_lock(box.data)
            try:
                seen["general"] = walk_settings_tabs(x.display, proc, "general")
                # Down onto Rumble Strength, two steps to the right, and the
                # settings left.
                press_keys(x.display, proc, step(), "Down", "Right", "Right", "Escape")
                seen["told"] = proc.wait_status("prompt Not saved", step()) is not None
                seen["answered"] = seen["told"] and press_to(x.display, proc, ["launcher"], "Return")
                # Held a moment past the writers' whole wait (30 s), as a
                # stuck copy would.
                seen["given up once"] = wait_until(lambda: "gave up waiting for it" in proc.log(), proc,
                                                   time.monotonic() + 30 + STEP_TIMEOUT)
                time.sleep(1)
                seen["held"] = settings_option(box, "general", "rumble_strength") == before
            finally:
                let_go(holder)
            seen["landed"] = wait_until(lambda: settings_option(box, "general", "rumble_strength") == 27, proc, step())
            time.sleep(4)
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("general"), f"the settings open on General:\n{err}")
    check(seen.get("told"), f"the player is told, in the UI, that the change waits:\n{err}")
    check(seen.get("answered"), f"the window keeps drawing and takes the key that answers the message:\n{err}")
    check(seen.get("given up once"), f"the writers' whole wait runs out while the folder is held:\n{err}")
    check(seen.get("held"), f"nothing is written while another copy holds the folder:\n{err}")
    check(seen.get("landed"), "once the folder is free the change lands while the program runs, not "
          f"{settings_option(box, 'general', 'rumble_strength')!r}:\n{err}")
    check("is written now" in err, f"the log says the waiting write is made:\n{err}")
    check(seen.get("ended"), f"the window's close ends the program:\n{err}")
    check("[ZVK] not saved: " not in err, f"nothing is left unsaved:\n{err}")
    check(settings_option(box, "general", "rumble_strength") == 27, "general.json keeps 27")
    check_normal_end(code, err)


@case
def case_settings_close_while_folder_held(box):
    """Unlimited Ammo turned on while another copy holds the data folder, and
    the window closed while it still does: the player hears in the UI that
    the change waits and what a close does, the end names the file not
    saved in one line, and the run still ends normally."""
    settings_box(box)
    with XServer() as x:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            seen["cheats"] = seen["launcher"] and walk_settings_tabs(x.display, proc, "cheats")
            if not seen["cheats"]:
                proc.send_signal(signal.SIGTERM)
                return seen
            # Held from here: the tabs walked past are written already.
            holder = hold_lock(box.data)
            try:
                # Down onto Unlimited Ammo, its switch turned on, the settings left.
                press_keys(x.display, proc, step(), "Down", "Return", "Escape")
                seen["told"] = proc.wait_status("prompt Not saved", step()) is not None
                seen["ended"] = close_window(x.display, proc)
            finally:
                let_go(holder)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("cheats"), f"the settings step to Cheats:\n{err}")
    check(seen.get("told"), f"the player is told, in the UI, that the change waits:\n{err}")
    check(seen.get("ended"), f"the window's close ends the run while the folder stays locked:\n{err}")
    named = [l for l in lines(err) if l.startswith("[ZVK] not saved: ")]
    check(len(named) == 1 and os.path.join(box.data, "cheats.json") in named[0],
          f"one line names the file not saved:\n{err}")
    check(settings_option(box, "cheats", "unlimited_ammo") is not True, "cheats.json was not written")
    check_normal_end(code, err)
