"""The virtual X server a case gets of its own, and what it tells of the
program's window: whether it is there, its size and id, a close request to
it, xdotool on it, and a grab of its picture."""
import os
import subprocess
import time

from .base import STEP_TIMEOUT, check


class XServer:
    """A private Xvfb: it picks a free display number itself (-displayfd).

    -noreset: without it the server resets whenever its last client leaves
    (each xwininfo poll), and a program connecting during a reset is refused.
    core_fonts=False: the server has only its built-in fonts, as on a
    machine without xfonts-base, where SDL's own box has none to draw with.
    """

    def __init__(self, width=1280, height=720, core_fonts=True):
        r, w = os.pipe()
        fonts = [] if core_fonts else ["-fp", "built-ins"]
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset",
             *fonts],
            pass_fds=(w,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(w)
        number = b""
        deadline = time.monotonic() + STEP_TIMEOUT
        while not number.endswith(b"\n") and time.monotonic() < deadline:
            chunk = os.read(r, 16)
            if not chunk:
                break
            number += chunk
        os.close(r)
        check(number.strip().isdigit(), "the virtual X server did not start")
        self.display = ":" + number.decode().strip()

    def close(self):
        self.proc.terminate()
        try:
            self.proc.wait(10)
        except subprocess.TimeoutExpired:
            self.proc.kill()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


WINDOW_TITLE = "Korvane: Skarnel PC"


def path_without_zenity():
    """The PATH less every folder that holds zenity: a desktop without the
    helper some SDL builds show their boxes with."""
    folders = [d for d in os.environ.get("PATH", "").split(":") if d and not os.path.exists(os.path.join(d, "zenity"))]
    return ":".join(folders)


def window_info(display):
    """The program window as the X server has it now: xwininfo's fields
    ("Width", "Height"...) and its "id"; {} while there is none."""
    r = subprocess.run(["xwininfo", "-display", display, "-name", WINDOW_TITLE], capture_output=True, text=True)
    if r.returncode != 0:
        return {}
    fields = {}
    for line in r.stdout.splitlines():
        if "Window id:" in line:
            fields["id"] = next((w for w in line.split() if w.startswith("0x")), None)
        elif ":" in line:
            name, value = line.strip().split(":", 1)
            fields[name] = value.strip()
    return fields if fields.get("id") and fields.get("Width") and fields.get("Height") else {}


def window_id(display):
    return window_info(display).get("id")


def wait_window(display, deadline, program=None):
    """The program window's fields (see window_info) once it exists; {} when
    the program ends or the time is up first."""
    while time.monotonic() < deadline and (program is None or program.poll() is None):
        fields = window_info(display)
        if fields:
            return fields
        time.sleep(0.05)
    return {}


def window_size(display, deadline, program=None):
    """The program window's size once it exists (None when the program ends first)."""
    fields = wait_window(display, deadline, program)
    return (int(fields["Width"]), int(fields["Height"])) if fields else None


def ask_to_close(display, program, deadline, answered=lambda: False):
    """The window manager's close button: WM_DELETE_WINDOW to the program's
    window, until `answered`() or the program ends. SDL replaces its first
    window once, so a request may reach a window about to go; it is sent
    again only then, to the window that replaced it, as a second request
    to the same window would ask twice. Gives the number sent."""
    helper = os.environ.get("ZVK_CLOSE_WINDOW")
    check(helper is not None, "ZVK_CLOSE_WINDOW names the close helper")
    sent = 0
    while True:
        wid = wait_window(display, deadline, program).get("id")
        if wid is None:
            return sent
        if subprocess.run([helper, wid], env=dict(os.environ, DISPLAY=display), capture_output=True,
                          timeout=STEP_TIMEOUT).returncode == 0:
            sent += 1
        while window_id(display) == wid:
            if answered():
                return sent
            if program.poll() is not None or time.monotonic() >= deadline:
                return sent
            time.sleep(0.1)
        if answered():
            return sent


def xdotool(display, *args, check=True):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=check, timeout=STEP_TIMEOUT,
                   capture_output=True)


def grab(display, name):
    """The window as it stands, written beside the build as <name>.png."""
    path = os.path.join(os.getcwd(), name + ".png")
    wid = window_id(display)
    check(wid is not None, f"the window on {display} is there to read")
    subprocess.run([os.environ["ZVK_WINDOW_GRAB"], wid, path], env=dict(os.environ, DISPLAY=display),
                   capture_output=True, timeout=STEP_TIMEOUT)
    check(os.path.exists(path), f"the window was read into {path}")
    return path


def program_windows(display):
    """The ids of every program window on the display (one per copy)."""
    r = subprocess.run(["xdotool", "search", "--name", f"^{WINDOW_TITLE}$"], env=dict(os.environ, DISPLAY=display),
                       capture_output=True, text=True, timeout=STEP_TIMEOUT)
    return [hex(int(w)) for w in r.stdout.split()]


def destroy_window(display, proc, wid=None):
    """The window (the program's only one, unless `wid` names it) destroyed
    from outside, as a window manager's kill does, with no close request
    first."""
    wid = wid or window_id(display)
    check(wid is not None, "the window is there to be destroyed")
    xdotool(display, "windowclose", wid, check=False)


def clipboard_text(display, deadline):
    """What the display's clipboard holds as UTF-8, asked of its owner as a
    pasting program asks; None when nobody owns it or it gives no text by
    the deadline."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XDefaultRootWindow.restype = ctypes.c_ulong
    x11.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
    x11.XCreateSimpleWindow.restype = ctypes.c_ulong
    x11.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_int] * 2 + [ctypes.c_uint] * 3 + \
        [ctypes.c_ulong] * 2
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XConvertSelection.argtypes = [ctypes.c_void_p] + [ctypes.c_ulong] * 5
    x11.XPending.argtypes = x11.XFlush.argtypes = x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
    x11.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
    x11.XGetWindowProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_long, ctypes.c_long,
        ctypes.c_int, ctypes.c_ulong, ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_int),
        ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_ulong), ctypes.POINTER(ctypes.c_void_p)]
    x11.XFree.argtypes = [ctypes.c_void_p]

    class SelectionEvent(ctypes.Structure):
        # XSelectionEvent, padded to the size of an XEvent.
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("requestor", ctypes.c_ulong), ("selection", ctypes.c_ulong),
                    ("target", ctypes.c_ulong), ("property", ctypes.c_ulong), ("time", ctypes.c_ulong),
                    ("pad", ctypes.c_long * 16)]

    connection = x11.XOpenDisplay(display.encode())
    check(connection, f"the X server {display} takes a connection")
    try:
        window = x11.XCreateSimpleWindow(connection, x11.XDefaultRootWindow(connection), 0, 0, 1, 1, 0, 0, 0)
        atom = lambda name: x11.XInternAtom(connection, name, 0)
        into = atom(b"ZVK_CLIPBOARD")
        x11.XConvertSelection(connection, atom(b"CLIPBOARD"), atom(b"UTF8_STRING"), into, window, 0)
        x11.XFlush(connection)
        event = SelectionEvent()
        selection_notify = 31
        while True:
            if x11.XPending(connection):
                x11.XNextEvent(connection, ctypes.byref(event))
                if event.type == selection_notify:
                    break
            elif time.monotonic() >= deadline:
                return None
            else:
                time.sleep(0.02)
        if event.property == 0:
            return None
        kind, size, count, after, data = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_ulong(), ctypes.c_ulong(), \
            ctypes.c_void_p()
        if x11.XGetWindowProperty(connection, window, into, 0, 1 << 20, 1, 0, ctypes.byref(kind), ctypes.byref(size),
                                  ctypes.byref(count), ctypes.byref(after), ctypes.byref(data)) != 0 or not data:
            return None
        text = ctypes.string_at(data, count.value).decode("utf-8", "replace")
        x11.XFree(data)
        return text
    finally:
        x11.XCloseDisplay(connection)
