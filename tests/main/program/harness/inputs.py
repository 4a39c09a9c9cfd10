"""Keys pressed through xdotool and the virtual pad's scripts."""
import ctypes
import os

from .base import check, step
from .display import window_id, xdotool


# xdotool's key names where SDL names the key otherwise.
SDL_KEY_NAMES = {"Shift_L": "Left Shift", "m": "M", "ctrl+a": "A", "ctrl+c": "C", "ctrl+x": "X"}


def press_keycode(display, keycode):
    """Presses and lets go of the key at an X key code, whatever the layout
    has there: xdotool finds a key by what it types, and may take another
    key with a modifier (AltGr) where the layout has the same thing twice."""
    x11 = ctypes.CDLL("libX11.so.6")
    xtst = ctypes.CDLL("libXtst.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int, ctypes.c_ulong]
    connection = x11.XOpenDisplay(display.encode())
    check(connection, f"the X server {display} takes a connection")
    for down in (1, 0):
        xtst.XTestFakeKeyEvent(connection, keycode, down, 0)
    x11.XFlush(connection)
    x11.XCloseDisplay(connection)


def press_keys(display, program, deadline, *keys):
    """Types the keys into the program's window, each once the UI has said
    it took the one before: the UI moves its focus after a frame's keys, so
    two keys in one slow frame would reach the old focus. Each key has the
    deadline or a step of its own, whichever is later."""
    wid = window_id(display)
    check(wid is not None, f"the window on {display} is there to take keys")
    xdotool(display, "windowfocus", "--sync", wid)
    for key in keys:
        xdotool(display, "key", key)
        check(program.wait_status("key " + SDL_KEY_NAMES.get(key, key), max(deadline, step())),
              f"the UI takes the key {key}:\n{program.log()}")


def add_pad_steps(script, *steps):
    """Adds steps to the virtual controller's press script, which the
    program follows as it grows."""
    with open(script, "a") as f:
        for s in steps:
            f.write(s + "\n")


def pad_script(box):
    """An empty press script for the virtual controller in the case's folder."""
    script = os.path.join(box.root, "pad.txt")
    open(script, "w").close()
    return script


def press_pad(script, proc, *buttons):
    """Presses the buttons one after another, each added to the script once
    the UI has said it took the one before."""
    for button in buttons:
        add_pad_steps(script, button)
        check(proc.wait_status("button " + button, step()), f"the UI takes the press {button}:\n{proc.log()}")
