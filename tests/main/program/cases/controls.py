"""The Controls page: scrolling, key caps, rebinding and its clashes, a
controller walked by pad."""
import json
import os
import signal
import subprocess
import time

from ..harness.base import case, check, check_normal_end, step
from ..harness.display import XServer, grab, window_id, xdotool
from ..harness.pictures import differing_pixels, wait_moved, window_matches
from ..harness.inputs import add_pad_steps, pad_script, press_keycode, press_keys, press_pad
from ..harness.menus import (CONTROLS_LIST_AREA, CONTROLS_LIST_AT, POINTER_REST_AT, SETTINGS_PAGE_AREA, SETTINGS_TABS,
    answer_not_read, broken_by_hand, check_kept_aside, check_quit_ends, close_window, ended_by, game_launched,
    launcher_shown, play_in_settings, press_to, settings_after_answer, settings_at, settings_box, wait_steady,
    walk_settings_tabs)


@case
def case_controller_walk(box):
    """The same walk by a virtual controller the program attaches for the
    press script it is given: A on "Settings", the right shoulder button
    through the tabs to Mods, Back to close the modal, the launcher again,
    and "Exit". Each press is added to the script once the UI has said it
    took the one before (see press_keys)."""
    settings_box(box)
    script = pad_script(box)

    with XServer() as x:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not seen["launcher"]:
                return seen
            # The first press only enters controller navigation, on the first entry.
            press_pad(script, proc, "dpdown", "dpdown", "dpdown", "a")
            seen["general"] = window_matches(x.display, proc, "pad_settings_general.png", step())
            press_pad(script, proc, *["rightshoulder"] * (len(SETTINGS_TABS) - 1))
            seen["mods"] = window_matches(x.display, proc, "pad_settings_mods.png", step())
            # The pad's Back button is bound to Toggle Menu: it closes the modal.
            press_pad(script, proc, "back")
            seen["closed"] = window_matches(x.display, proc, "launcher_closed.png", step())
            # The focus is back on "Settings"; "Exit" is three entries down.
            press_pad(script, proc, "dpdown", "dpdown", "dpdown", "a")
            seen["ended"] = ended_by(proc, step())
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive,
                                     env=box.env(x.display, ZVK_PAD_SCRIPT=script))
    check("[ZVK] virtual controller attached, following " + script in err.splitlines(),
          f"the program attaches the controller:\n{err}")
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("general"), "A on \"Settings\" opens the modal (pad_settings_general.actual.png)")
    check(seen.get("mods"), "the shoulder button reaches the Mods tab (pad_settings_mods.actual.png)")
    check(seen.get("closed"), "Back closes the modal onto the launcher (launcher_closed.actual.png)")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check_normal_end(code, err)
CONTROLS_BAR_AT, CONTROLS_BAR_DRAG = (572, 440), -150
# Down from the Controls tab through the page's option rows and every
# binding row to the last one, "Tab Right (Menu)".
DOWNS_TO_LAST_BINDING = 32
# The pad button that the last row's first binding becomes: SDL's left
# stick press (button 7), which no default binding uses; the second becomes
# the right shoulder (10), the row's default.
REBOUND_BUTTON, REBOUND_BUTTON_ID = "leftstick", 7


def controller_binding(box, profile_key, input_key):
    """The bindings the controls file keeps for one input of one profile
    (None when the file or the entry is missing)."""
    try:
        with open(os.path.join(box.data, "controls.json")) as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return None
    for profile in doc.get("profiles", []):
        if profile.get("key") == profile_key:
            return profile.get("mappings", {}).get(input_key)
    return None


@case
def case_controls_scroll(box):
    """On Controls, Down through the page reaches the last binding row, which
    the list has scrolled into sight (settings_controls_last.png). With the
    pointer hidden by the keys, the wheel moves the list that holds the
    focus; Up and Down bring the row back. Return on the row's first binding
    waits for a pad button and the pad's press becomes the binding; the pad
    alone then rebinds the second. Both are shown in the row
    (settings_controls_rebound.png), and no press starts the game under the
    settings. The wheel over the list and a drag of its scroll bar
    each move the list; Escape closes the settings, and the controls file
    keeps the new binding."""
    settings_box(box)
    script = pad_script(box)
    with XServer() as x:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            wid = window_id(x.display)
            if seen["launcher"]:
                xdotool(x.display, "mousemove", "--window", wid, *map(str, POINTER_REST_AT))
            if not (seen["launcher"] and walk_settings_tabs(x.display, proc, "controls")):
                proc.send_signal(signal.SIGTERM)
                return seen
            press_keys(x.display, proc, step(), *["Down"] * DOWNS_TO_LAST_BINDING)
            seen["last"] = window_matches(x.display, proc, "settings_controls_last.png", step())
            top = grab(x.display, "controls_top")
            # The pointer stays hidden where it rested: the wheel has the
            # focused row's list to scroll.
            xdotool(x.display, "click", "--repeat", "2", "4")
            seen["hidden wheel"] = (proc.wait_status("wheel 1", step()) is not None
                                    and wait_moved(x.display, top, "controls_hidden_wheeled", CONTROLS_LIST_AREA,
                                                   step()))
            press_keys(x.display, proc, step(), "Up", "Down")
            seen["back"] = window_matches(x.display, proc, "settings_controls_last.png", step())
            # The first binding by key and pad, the second by pad alone: over
            # to it, A, and the shoulder button that Tab Right had before.
            seen["waiting"] = press_to(x.display, proc, ["scanning", "settings"], "Return")
            add_pad_steps(script, REBOUND_BUTTON)
            seen["first"] = wait_steady(proc, step(), lambda shown: shown == ["settings"])
            for button in ("dpright", "a"):
                add_pad_steps(script, button)
                seen[button] = proc.wait_status("button " + button, step()) is not None
            seen["waiting"] = seen["waiting"] and wait_steady(proc, step(),
                                                              lambda shown: shown == ["scanning", "settings"])
            add_pad_steps(script, "rightshoulder")
            seen["rebound"] = window_matches(x.display, proc, "settings_controls_rebound.png", step(),
                                             ready="steady settings")
            seen["no game"] = not game_launched(proc)
            # A key gives the keyboard back from the pad, so that the pointer
            # taken up next counts as the mouse again.
            press_keys(x.display, proc, step(), "Up", "Down")
            wait_steady(proc, step())
            top = grab(x.display, "controls_top")
            xdotool(x.display, "mousemove", "--window", wid, *map(str, CONTROLS_LIST_AT))
            xdotool(x.display, "click", "--repeat", "4", "4")
            wait_steady(proc, step())
            wheeled = grab(x.display, "controls_wheeled")
            seen["wheel"] = differing_pixels(top, wheeled, *CONTROLS_LIST_AREA) > 5000
            xdotool(x.display, "mousemove", "--window", wid, *map(str, CONTROLS_BAR_AT))
            xdotool(x.display, "mousedown", "1")
            xdotool(x.display, "mousemove", "--window", wid, str(CONTROLS_BAR_AT[0]), str(CONTROLS_BAR_AT[1] + CONTROLS_BAR_DRAG))
            xdotool(x.display, "mouseup", "1")
            wait_steady(proc, step())
            dragged = grab(x.display, "controls_dragged")
            seen["drag"] = differing_pixels(wheeled, dragged, *CONTROLS_LIST_AREA) > 5000
            seen["closed"] = press_to(x.display, proc, ["launcher"], "Escape")
            seen["no game"] = seen["no game"] and not game_launched(proc)
            # The pointer has the focus now: the window's close button ends
            # the program before a game, as "Exit" does.
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive, env=box.env(x.display, ZVK_PAD_SCRIPT=script))
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("last"), f"Down reaches the last binding row, in sight (settings_controls_last.actual.png):\n{err}")
    check(seen.get("hidden wheel"), "the wheel with the pointer hidden moves the focused row's list "
          f"(controls_top.png, controls_hidden_wheeled.png):\n{err}")
    check(seen.get("back"), "Up and Down bring the last row back into sight (settings_controls_last.actual.png)")
    check(seen.get("waiting"), f"Return, and the pad's A, on the row's bindings wait for a button:\n{err}")
    check(seen.get("first"), f"the pad's press ends the wait:\n{err}")
    check(seen.get("dpright") and seen.get("a"), f"the UI takes the pad's presses between the bindings:\n{err}")
    check(seen.get("no game", True), f"the press that ended the binding does not start the game:\n{err}")
    check(seen.get("rebound"), f"the pad's press is the row's new binding (settings_controls_rebound.actual.png):\n{err}")
    check(seen.get("wheel"), f"the wheel over the list moves it (controls_top.png, controls_wheeled.png):\n{err}")
    check(seen.get("drag"), "a drag of the scroll bar moves the list (controls_wheeled.png, controls_dragged.png)")
    check(seen.get("closed"), f"Escape closes the settings onto the launcher:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_normal_end(code, err)
    kept = controller_binding(box, "controller_sp", "TAB_RIGHT_MENU")
    check(kept == [{"input_type": 3, "input_id": REBOUND_BUTTON_ID}, {"input_type": 3, "input_id": 10}],
          f"controls.json keeps the pad's two buttons for Tab Right (Menu), not {kept}")


# The Controls page's device toggle, its keyboard half, in the window on a
# 1280x720 display.
CONTROLS_KEYBOARD_AT = (116, 575)


def keyboard_rows_in_sight(x, proc):
    """On Controls, by the pointer: the device toggle's keyboard half, then
    the wheel over the list until the Z row is in sight."""
    wid = window_id(x.display)
    xdotool(x.display, "mousemove", "--window", wid, *map(str, CONTROLS_KEYBOARD_AT))
    xdotool(x.display, "click", "1")
    check(proc.wait_status("click 1", step()), f"the UI takes the click:\n{proc.log()}")
    xdotool(x.display, "mousemove", "--window", wid, *map(str, CONTROLS_LIST_AT))
    xdotool(x.display, "click", "--repeat", "7", "5")


@case
def case_controls_key_caps(box):
    """On Controls, the device toggle's keyboard half shows the keyboard's
    bindings; the wheel over the list brings the Z row into sight, whose
    first binding, Left Ctrl, has a cap of its own ("L Ctrl", in words),
    beside F (settings_controls_key_caps.png): no key shows the unknown
    icon."""
    settings_box(box)
    with XServer() as x:
        def drive(proc):
            seen = settings_at(x, proc, "controls")
            if not seen["at tab"]:
                return seen
            keyboard_rows_in_sight(x, proc)
            seen["caps"] = window_matches(x.display, proc, "settings_controls_key_caps.png", step())
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("caps"), f"the keyboard's bindings show their caps (settings_controls_key_caps.actual.png):\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_normal_end(code, err)


@case
def case_controls_binding_clash(box):
    """On Controls, the pad's Y made Tab Right (Menu)'s first binding while
    Apply (Menu) has it: the page says so at once, naming Apply (Menu)
    (controls_clash.png); "Move it" (left of the focused "Keep it there")
    moves it, and Y then steps the tabs on from Controls to Sound. After
    Escape the controls file keeps Y for Tab Right and not for Apply."""
    settings_box(box)
    script = pad_script(box)
    with XServer() as x:
        def drive(proc):
            seen = settings_at(x, proc, "controls")
            if not seen["at tab"]:
                return seen
            seen["waiting"] = press_to(x.display, proc, ["scanning", "settings"],
                                       *["Down"] * DOWNS_TO_LAST_BINDING, "Return")
            add_pad_steps(script, "y")
            seen["said"] = (proc.wait_status("prompt Apply (Menu) has this binding too", step()) is not None
                            and window_matches(x.display, proc, "controls_clash.png", step()))
            seen["moved"] = press_to(x.display, proc, ["settings"], "Left", "Return")
            controls = grab(x.display, "clash_controls")
            add_pad_steps(script, "y")
            seen["tab"] = (proc.wait_status("button y", step()) is not None
                           and wait_moved(x.display, controls, "clash_after_y", SETTINGS_PAGE_AREA, step()))
            seen["closed"] = press_to(x.display, proc, ["launcher"], "Escape")
            seen["no game"] = not game_launched(proc)
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive, env=box.env(x.display, ZVK_PAD_SCRIPT=script))
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("waiting"), f"Return on Tab Right's first binding waits for a button:\n{err}")
    check(seen.get("said"), f"the clash is said, naming Apply (Menu) (controls_clash.actual.png):\n{err}")
    check(seen.get("moved"), f"\"Move it\" answers the question:\n{err}")
    check(seen.get("tab"), f"Y then steps the tabs on (clash_controls.png, clash_after_y.png):\n{err}")
    check(seen.get("closed"), f"Escape closes the settings onto the launcher:\n{err}")
    check(seen.get("no game", True), f"no press started the game:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_normal_end(code, err)
    y = {"input_type": 3, "input_id": 3}
    tab_right = controller_binding(box, "controller_sp", "TAB_RIGHT_MENU")
    apply = controller_binding(box, "controller_sp", "APPLY_MENU")
    check(tab_right is not None and tab_right[0] == y, f"controls.json keeps Y for Tab Right (Menu), not {tab_right}")
    check(apply is not None and y not in apply, f"controls.json keeps no Y for Apply (Menu), not {apply}")


def keyboard_binding(box, input_key):
    """The bindings the controls file keeps for one input of the keyboard
    profile (None when the file or the entry is missing)."""
    return controller_binding(box, "keyboard_sp", input_key)


# From the last binding row, Down reaches the footer's device toggle; from
# the toggle, Up comes back to the last row, and the menu inputs' first,
# Toggle Menu, is five rows up.
UPS_FROM_TAB_RIGHT_TO_TOGGLE_MENU = 5


@case
def case_toggle_menu_rebound_by_key(box):
    """In play, F1 opens the settings; on Controls the device toggle, by
    keys, shows the keyboard's bindings, menu inputs among them: Return on
    Toggle Menu's first binding and M make M the menu key
    (settings_controls_toggle_menu_m.png). Escape closes the settings; in
    play M then opens them and closes them again, and after Quit the
    controls file keeps M for Toggle Menu."""
    def act(x, proc):
        seen = {}
        press_keys(x.display, proc, step(), "Right", "Return", "Right", "Return",
                   *["Down"] * (DOWNS_TO_LAST_BINDING + 1), "Return", "Up",
                   *["Up"] * UPS_FROM_TAB_RIGHT_TO_TOGGLE_MENU, "Return")
        seen["waiting"] = wait_steady(proc, step(), lambda shown: shown == ["scanning", "game", "settings"])
        xdotool(x.display, "key", "m")
        seen["rebound"] = window_matches(x.display, proc, "settings_controls_toggle_menu_m.png", step(),
                                         ready="steady game settings")
        seen["closed"] = press_to(x.display, proc, ["game"], "Escape")
        seen["m opens"] = press_to(x.display, proc, ["game", "settings"], "m")
        seen["m closes"] = press_to(x.display, proc, ["game"], "m")
        return seen
    code, err, seen = play_in_settings(box, act)
    check(seen.get("waiting"), f"Return on Toggle Menu's keyboard binding waits for a key:\n{err}")
    check(seen.get("rebound"), f"M is Toggle Menu's key (settings_controls_toggle_menu_m.actual.png):\n{err}")
    check(seen.get("closed"), f"Escape closes the settings onto the game:\n{err}")
    check(seen.get("m opens"), f"M in play opens the settings:\n{err}")
    check(seen.get("m closes"), f"M in the settings closes them:\n{err}")
    check_quit_ends(code, err, seen)
    kept = keyboard_binding(box, "TOGGLE_MENU")
    check(kept is not None and kept[0] == {"input_type": 1, "input_id": 16},
          f"controls.json keeps M for Toggle Menu, not {kept}")


def keeps_only(bindings, scancode):
    """Whether a keyboard input's bindings in the controls file are that key
    alone (the other slot empty)."""
    return (bindings is not None and bindings[0] == {"input_type": 1, "input_id": scancode}
            and all(b.get("input_type") == 0 for b in bindings[1:]))


def to_keyboard_bindings(x, proc, screens):
    """From the Controls tab, by keys: Down to the footer's device toggle,
    Return for the keyboard's bindings, Up onto the last row, Tab Right
    (Menu)'s first binding. True once `screens` stand."""
    return press_to(x.display, proc, screens, *["Down"] * (DOWNS_TO_LAST_BINDING + 1), "Return", "Up")


# The clash prompt's right-hand answer ("Keep it there", "Keep both") in the
# window on a 1280x720 display.
CLASH_KEEP_AT = (700, 380)


@case
def case_controls_clash_answered_by_click(box):
    """In play, on Controls' keyboard bindings: F, Apply (Menu)'s key,
    made Tab Right (Menu)'s first binding is said as a clash while the row
    still shows F17 (controls_clash_keyboard.png); a click on "Keep it
    there" answers it, and the very next Escape closes the settings onto
    the game. The controls file keeps F17 for Tab Right and F for Apply."""
    def act(x, proc):
        seen = {"controls": press_to(x.display, proc, ["game", "settings"], "Right", "Return", "Right", "Return")}
        seen["keyboard"] = seen["controls"] and to_keyboard_bindings(x, proc, ["game", "settings"])
        if not seen["keyboard"]:
            return seen
        seen["waiting"] = press_to(x.display, proc, ["scanning", "game", "settings"], "Return")
        xdotool(x.display, "key", "f")
        seen["said"] = (proc.wait_status("prompt Apply (Menu) has this binding too", step()) is not None
                        and window_matches(x.display, proc, "controls_clash_keyboard.png", step()))
        wid = window_id(x.display)
        xdotool(x.display, "mousemove", "--window", wid, *map(str, CLASH_KEEP_AT))
        xdotool(x.display, "click", "1")
        seen["answered"] = (proc.wait_status("click 1", step()) is not None
                            and wait_steady(proc, step(), lambda shown: shown == ["game", "settings"]))
        seen["closed"] = press_to(x.display, proc, ["game"], "Escape")
        return seen
    code, err, seen = play_in_settings(box, act)
    check(seen.get("keyboard"), f"the device toggle shows the keyboard's bindings:\n{err}")
    check(seen.get("waiting"), f"Return on Tab Right's first binding waits for a key:\n{err}")
    check(seen.get("said"), f"the clash is said, nothing changed yet (controls_clash_keyboard.actual.png):\n{err}")
    check(seen.get("answered"), f"the click on \"Keep it there\" answers the question:\n{err}")
    check(seen.get("closed"), f"the next Escape closes the settings onto the game:\n{err}")
    check_quit_ends(code, err, seen)
    for input_key, kept, name in (("TAB_RIGHT_MENU", 108, "F17"), ("APPLY_MENU", 9, "F")):
        bindings = keyboard_binding(box, input_key)
        check(keeps_only(bindings, kept), f"controls.json keeps {name} alone for {input_key}, not {bindings}")


@case
def case_controls_held_return(box):
    """On Controls' keyboard bindings, Return held for two seconds on Tab
    Right (Menu)'s first binding starts one wait for a key and no more: its
    repeats neither bind Return nor answer a question, and Escape then
    ends the wait. No prompt shows, the settings close by Escape, and the
    controls file keeps F17 for Tab Right and gives Return to no input
    that did not have it."""
    settings_box(box)
    with XServer() as x:
        def drive(proc):
            seen = settings_at(x, proc, "controls")
            if not seen["at tab"]:
                return seen
            seen["keyboard"] = to_keyboard_bindings(x, proc, ["settings"])
            if not seen["keyboard"]:
                return seen
            xdotool(x.display, "windowfocus", "--sync", window_id(x.display))
            xdotool(x.display, "keydown", "Return")
            time.sleep(2)
            xdotool(x.display, "keyup", "Return")
            seen["waiting"] = wait_steady(proc, step(), lambda shown: shown == ["scanning", "settings"])
            # The wait takes the key itself: the UI hears none of it.
            xdotool(x.display, "key", "Escape")
            seen["ended wait"] = wait_steady(proc, step(), lambda shown: shown == ["settings"])
            seen["closed"] = press_to(x.display, proc, ["launcher"], "Escape")
            seen["no prompt"] = not any(line.startswith("prompt ") for line in proc.status())
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("keyboard"), f"the device toggle shows the keyboard's bindings:\n{err}")
    check(seen.get("waiting"), f"after the held Return the binding still waits for a key:\n{err}")
    check(seen.get("ended wait"), f"Escape ends the wait:\n{err}")
    check(seen.get("no prompt", True), f"no question was asked, nor answered by a repeat:\n{err}")
    check(seen.get("closed"), f"Escape closes the settings onto the launcher:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_normal_end(code, err)
    return_key = {"input_type": 1, "input_id": 40}
    tab_right = keyboard_binding(box, "TAB_RIGHT_MENU")
    check(tab_right is None or keeps_only(tab_right, 108), f"controls.json keeps F17 for Tab Right (Menu), not {tab_right}")
    for input_key in ("A", "R", "C_UP", "C_DOWN"):
        kept = keyboard_binding(box, input_key) or []
        check(return_key not in kept, f"controls.json gives {input_key} no Return: {kept}")


# Second bindings of the rows A, B and L once the wheel has brought the Z
# row into sight (as settings_controls_key_caps.png shows them), in the
# window on a 1280x720 display.
SECOND_BINDING_OF = {"A": (451, 377), "B": (451, 415), "L": (451, 492)}


def use_layout(x, layout):
    """The private X server's keyboard layout, set as a player sets theirs."""
    subprocess.run(["setxkbmap", "-display", x.display, "-layout", layout], check=True,
                   timeout=step() - time.monotonic())


def bind_second(x, proc, row, key, said=None):
    """The row's second binding by a click and the key (an xdotool key name,
    or an X key code); with `said`, a prompt that says so stands after."""
    wid = window_id(x.display)
    xdotool(x.display, "mousemove", "--window", wid, *map(str, SECOND_BINDING_OF[row]))
    xdotool(x.display, "click", "1")
    waiting = wait_steady(proc, step(), lambda shown: shown == ["scanning", "settings"])
    if isinstance(key, int):
        press_keycode(x.display, key)
    else:
        xdotool(x.display, "key", key)
    if said is not None and proc.wait_status("prompt " + said, step()) is None:
        return False
    screens = ["settings", "prompt"] if said is not None else ["settings"]
    return waiting and wait_steady(proc, step(), lambda shown: shown == screens)


def caps_run(box, layout, steps, checks):
    """The Controls page's keyboard rows under a keyboard layout: `steps`(x,
    proc, seen) runs there, then Escape closes the settings and the window's
    close button ends the program. Each (key, what) of `checks` is a step's
    result that must hold, said as `what`."""
    settings_box(box)
    with XServer() as x:
        use_layout(x, layout)

        def drive(proc):
            seen = settings_at(x, proc, "controls")
            if not seen["at tab"]:
                return seen
            keyboard_rows_in_sight(x, proc)
            steps(x, proc, seen)
            seen["closed"] = press_to(x.display, proc, ["launcher"], "Escape")
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("at tab"), f"the settings show Controls:\n{err}")
    for key, what in checks:
        check(seen.get(key), f"{what}:\n{err}")
    check(seen.get("closed"), f"Escape closes the settings onto the launcher:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_normal_end(code, err)


def check_second_bindings_kept(box, kept):
    """controls.json keeps the places of the keys made second bindings."""
    for input_key, place in kept:
        bindings = keyboard_binding(box, input_key) or []
        check(len(bindings) == 2 and bindings[1] == {"input_type": 1, "input_id": place},
              f"controls.json keeps the key's place {place} for {input_key}, not {bindings}")


@case
def case_controls_key_caps_german(box):
    """With a German keyboard layout, the caps name what the keys print: Ö
    (the US ;) made A's second binding reads Ö, Z (the US Y) made B's reads
    Z, and Y (the US Z) made L's reads Y, after the clash with D-Pad Up,
    which has that key, was said and answered by Escape, "Keep both"
    (settings_controls_german_caps.png). After Escape the controls file
    keeps the keys' places."""
    def steps(x, proc, seen):
        seen["bound"] = bind_second(x, proc, "A", "odiaeresis") and bind_second(x, proc, "B", "z")
        seen["clash"] = bind_second(x, proc, "L", "y", "D-Pad Up has this binding too")
        press_keys(x.display, proc, step(), "Escape")
        seen["caps"] = window_matches(x.display, proc, "settings_controls_german_caps.png", step(),
                                      ready="steady settings")
    caps_run(box, "de", steps, (
        ("bound", "Ö and Z become A's and B's second bindings"),
        ("clash", "Y on L is said to clash with D-Pad Up"),
        ("caps", "the caps read Ö, Z and Y (settings_controls_german_caps.actual.png)")))
    check_second_bindings_kept(box, (("A", 51), ("B", 28), ("L", 29)))


@case
def case_controls_key_caps_dead_keys(box):
    """With a German keyboard layout, dead keys read as the accents they put
    on a letter, not as the US keys of their places: the acute (the US =)
    made A's second binding reads ´, the circumflex (the US `) made B's
    reads ^ (settings_controls_german_dead_keys.png). The controls file
    keeps the keys' places."""
    def steps(x, proc, seen):
        # The keys by their places (the X server's evdev codes): the German
        # layout has a dead circumflex twice, and xdotool would take the one
        # behind AltGr.
        seen["bound"] = bind_second(x, proc, "A", 21) and bind_second(x, proc, "B", 49)
        # The last binding's wait saw the page stand.
        seen["caps"] = window_matches(x.display, proc, "settings_controls_german_dead_keys.png", step(), ready=None)
    caps_run(box, "de", steps, (
        ("bound", "the acute and the circumflex become A's and B's second bindings"),
        ("caps", "the caps read ´ and ^ (settings_controls_german_dead_keys.actual.png)")))
    check_second_bindings_kept(box, (("A", 46), ("B", 53)))


@case
def case_controls_key_caps_japanese(box):
    """With a Japanese keyboard layout, the key at the US ` names itself
    Zenkaku/Hankaku: made A's second binding, its name is drawn smaller to
    stay inside its cap, clear of the binding beside it
    (settings_controls_japanese_caps.png). The controls file keeps the
    key's place."""
    def steps(x, proc, seen):
        seen["bound"] = bind_second(x, proc, "A", 49)
        seen["caps"] = window_matches(x.display, proc, "settings_controls_japanese_caps.png", step(), ready=None)
    caps_run(box, "jp", steps, (
        ("bound", "Zenkaku/Hankaku becomes A's second binding"),
        ("caps", "its cap holds its whole name (settings_controls_japanese_caps.actual.png)")))
    check_second_bindings_kept(box, (("A", 53),))


@case
def case_controls_layout_switch(box):
    """A layout switched while the Controls page shows changes its caps at
    once, the page not left: A's and B's second bindings made by the US Q
    and ; read Q and ; under the US layout (settings_controls_us_caps.png);
    switched to French, the same places read A and M
    (settings_controls_french_caps.png)."""
    def steps(x, proc, seen):
        seen["bound"] = bind_second(x, proc, "A", "q") and bind_second(x, proc, "B", "semicolon")
        seen["us"] = window_matches(x.display, proc, "settings_controls_us_caps.png", step(), ready=None)
        use_layout(x, "fr")
        seen["french"] = window_matches(x.display, proc, "settings_controls_french_caps.png", step(),
                                        ready="steady settings")
    caps_run(box, "us", steps, (
        ("bound", "the US Q and ; become A's and B's second bindings"),
        ("us", "the US caps read Q and ; (settings_controls_us_caps.actual.png)"),
        ("french", "switched to French, they read A and M (settings_controls_french_caps.actual.png)")))


@case
def case_controls_unread_kept(box):
    """A controls.json the player broke by hand (no backup): the start tells
    them, in the UI, that it could not be read and the name it is kept
    under, and uses the default bindings; M made Tab Right (Menu)'s first
    keyboard binding, Escape and the window's close button then write
    controls.json anew, and the player's bytes are still there, under that
    name, beside it, and in no backup."""
    settings_box(box)
    controls = broken_by_hand(box, "controls.json")
    with XServer() as x:
        def drive(proc):
            seen = answer_not_read(x.display, proc)
            seen["keyboard"] = (seen["answered"] and settings_after_answer(x.display, proc, "controls")
                                and to_keyboard_bindings(x, proc, ["settings"]))
            if not seen["keyboard"]:
                proc.send_signal(signal.SIGTERM)
                return seen
            seen["waiting"] = press_to(x.display, proc, ["scanning", "settings"], "Return")
            xdotool(x.display, "key", "m")
            seen["bound"] = wait_steady(proc, step(), lambda shown: shown == ["settings"])
            seen["closed"] = press_to(x.display, proc, ["launcher"], "Escape")
            seen["ended"] = close_window(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    check(seen.get("answered"), f"Return answers the message, the launcher standing after:\n{err}")
    check(seen.get("keyboard"), f"the settings show the keyboard's bindings:\n{err}")
    check(seen.get("waiting") and seen.get("bound"), f"Return waits for a key and M is bound:\n{err}")
    check(seen.get("closed"), f"Escape closes the settings onto the launcher:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_normal_end(code, err)
    check_kept_aside(box, controls, seen.get("told"), err)
    tab_right = keyboard_binding(box, "TAB_RIGHT_MENU")
    check(tab_right is not None and tab_right[0] == {"input_type": 1, "input_id": 16},
          f"controls.json is written anew and keeps M for Tab Right (Menu), not {tab_right}")
