#!/usr/bin/env python3
"""Runs the built program the way a player does and checks what it does.

Usage: program_runs.py ZVK ROM_WRITER CASE

Each case gets a fresh temporary HOME and working folder; runs that open the
window get a virtual X server of their own, sized as the case needs. Every
run is bounded by a time-out.
"""
import hashlib
import json
import os
import re
import signal
import shutil
import socket
import stat
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zipfile
import zlib

# A safety net for one wait for the program (a picture, a key taken, its
# end) or for one of the helpers that read or drive its window: a loaded
# machine may take seconds a frame with the software driver, a minute or
# more to the game's first picture, and many seconds to read a window back.
STEP_TIMEOUT = 300
RUN_TIMEOUT = STEP_TIMEOUT  # a whole run; the synthetic game itself ends in about 2.5 s
# The game's length (in frames) in a case that ends the game itself once it
# has seen what it checks: a loaded machine may show the first picture only a
# minute or more into the game, so the game itself must not end first.
PLAYS_ON = "1000000"
# The synthetic game's own length, and the input delay of a session started
# from the environment.
GAME_FRAMES, INPUT_DELAY = 120, 3
MARKER = ("Korvane keeps its settings, saves and ROM in this folder.\n"
          "Delete this file to keep them in your user folder instead.\n")
SECTIONS = ["General:", "Graphics:", "Sound:", "Enhancements:", "Unlocks:", "Cheats:"]


class Failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failure(what)


class XServer:
    """A private Xvfb: it picks a free display number itself (-displayfd).

    -noreset: without it the server resets whenever its last client leaves
    (each xwininfo poll), and a program connecting during a reset is refused.
    """

    def __init__(self, width, height):
        r, w = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(w), "-screen", "0", f"{width}x{height}x24", "-nolisten", "tcp", "-noreset"],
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


class Program:
    """One run of the program in a sandbox: started at once, its standard
    output, standard error and test status lines (ZVK_TEST_STATUS, one file
    per run) in files of its own, so that a case waits for what the program
    says while it goes on, and no full pipe stalls it."""

    def __init__(self, box, args, env, console=True):
        self.box = box
        box.runs += 1
        stem = os.path.join(box.root, f"run{box.runs}")
        self.out_path, self.err_path, self.status_path = stem + ".out", stem + ".err", stem + ".status"
        self.args = args
        env = dict(env, ZVK_TEST_STATUS=self.status_path)
        self.out = open(self.out_path, "w")
        self.err = open(self.err_path, "w") if console else subprocess.DEVNULL
        self.proc = subprocess.Popen([box.zvk, *args], cwd=box.wd, env=env, stdin=subprocess.DEVNULL,
                                     stdout=self.out, stderr=self.err, text=True)
        self.pid = self.proc.pid
        self.status_seen = 0

    def poll(self):
        return self.proc.poll()

    def wait(self, timeout=None):
        return self.proc.wait(timeout)

    def send_signal(self, sig):
        self.proc.send_signal(sig)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def log(self):
        with open(self.err_path, errors="replace") as f:
            return f.read()

    def output(self):
        with open(self.out_path, errors="replace") as f:
            return f.read()

    def status(self):
        try:
            with open(self.status_path, errors="replace") as f:
                return f.read().splitlines()
        except OSError:
            return []

    def line_starting(self, prefix, output=False):
        text = self.output() if output else self.log()
        return next((l for l in text.splitlines() if l.startswith(prefix)), None)

    def wait_for(self, prefix, deadline, output=False):
        """The first line of standard error (or output) that starts with the
        prefix, once written (None when the program ends or the time is up
        first)."""
        while True:
            found = self.line_starting(prefix, output)
            if found is not None or self.proc.poll() is not None or time.monotonic() >= deadline:
                return found if found is not None else self.line_starting(prefix, output)
            time.sleep(0.1)

    def wait_status(self, prefix, deadline):
        """The next status line, after those an earlier wait took, that starts
        with the prefix (None when the program ends or the time is up first);
        later waits look only past it."""
        while True:
            ended = self.proc.poll() is not None
            found = self.status()
            for i in range(self.status_seen, len(found)):
                if found[i].startswith(prefix):
                    self.status_seen = i + 1
                    return found[i]
            if ended or time.monotonic() >= deadline:
                return None
            time.sleep(0.05)

    def said(self):
        """How much the program has written so far: its status lines, standard
        error and output."""
        total = 0
        for path in (self.status_path, self.err_path, self.out_path):
            try:
                total += os.path.getsize(path)
            except OSError:
                pass
        return total

    def finish(self, deadline):
        """Waits for the end; gives (exit code, stdout, stderr). A program
        that goes on writing (a loaded machine's game, presenting a frame a
        few seconds) is given the time to the deadline again from its latest
        line; one silent past it is killed, which fails the case. A run
        beside the assets fails when the UI missed a font or the style
        sheet, or drew a character as the missing-glyph box."""
        timed_out = False
        span, said = max(1, deadline - time.monotonic()), self.said()
        while True:
            try:
                self.proc.wait(max(0.1, min(1, deadline - time.monotonic())))
                break
            except subprocess.TimeoutExpired:
                now = self.said()
                if now != said:
                    said, deadline = now, time.monotonic() + span
                elif time.monotonic() >= deadline:
                    timed_out = True
                    self.kill()
                    break
        self.out.close()
        if self.err is not subprocess.DEVNULL:
            self.err.close()
        out, err = self.output(), (self.log() if self.err is not subprocess.DEVNULL else "")
        check(not timed_out, f"zvk {' '.join(self.args)} did not end, and wrote nothing for {span:.0f} s:\n{err}")
        if self.box.shipped:
            missing = [l for l in err.splitlines() if l.startswith("[RML] error: font ")
                       or l.startswith("[RML] warning: no font face has a glyph")
                       or ("the style sheet" in l and "cannot be read" in l)]
            check(not missing, "the program runs beside its assets but misses some:\n" + "\n".join(missing))
        return self.proc.returncode, out, err


class Sandbox:
    """A fresh HOME and working folder. Unless a case is about the data
    folder's choice, the working folder is laid out as a release is: the
    build's assets in a folder "assets" of its own (its entries linked), so
    that the UI finds its fonts and style sheet and a fresh start turns
    portable, keeping its data beside the program."""

    def __init__(self, zvk, rom_writer, shipped=True):
        self.zvk = zvk
        self.rom_writer = rom_writer
        self.shipped = shipped
        self.runs = 0
        self.root = tempfile.mkdtemp(prefix="zvk-run-")
        self.home = os.path.join(self.root, "home")
        self.wd = os.path.join(self.root, "wd")
        os.makedirs(self.home)
        os.makedirs(self.wd)
        self.user_folder = os.path.join(self.home, ".local", "share", "zvkport")
        if shipped:
            # A folder reached through a link is not the program's own: the
            # folder is real, its entries may be links.
            built = os.path.join(os.path.dirname(os.path.abspath(zvk)), "assets")
            os.makedirs(os.path.join(self.wd, "assets"))
            for name in os.listdir(built):
                os.symlink(os.path.join(built, name), os.path.join(self.wd, "assets", name))
        # Where the program keeps its settings, saves and ROM.
        self.data = self.wd if shipped else self.user_folder

    def seed_data(self):
        """The data folder as an earlier run left it, for files a case puts
        there before the program starts (in a portable folder that run also
        left its marker)."""
        os.makedirs(self.data, exist_ok=True)
        if self.shipped:
            with open(os.path.join(self.wd, "portable.txt"), "w") as f:
                f.write(MARKER)
        return self.data

    def env(self, display=None, **extra):
        env = {k: v for k, v in os.environ.items()
               if k.startswith(("ASAN_", "LSAN_", "UBSAN_", "MESA_", "PATH", "LANG", "LC_"))}
        # The driver's shader cache is shared by the cases (tools/test names
        # one for the whole suite), as a player's is by their runs: a fresh
        # HOME alone would compile every shader again in each case, a
        # minute's work on a small machine.
        env.setdefault("MESA_SHADER_CACHE_DIR", os.path.join(os.getcwd(), "shader-cache"))
        env.update(HOME=self.home, ZVK_HEADLESS="1", SDL_AUDIODRIVER="dummy")
        if display:
            env["DISPLAY"] = display
        env.update(extra)
        return env

    def write_rom(self, name, size=None):
        args = [self.rom_writer, os.path.join(self.wd, name)]
        if size is not None:
            args += ["--bytes", str(size)]
        subprocess.run(args, check=True, timeout=STEP_TIMEOUT)
        return os.path.join(self.wd, name)

    def start(self, *args, display=None, env=None, console=True):
        return Program(self, args, env or self.env(display), console)

    def run(self, *args, display=None, stderr=subprocess.PIPE, env=None, during=None):
        """Runs the program to its end; `during`(program) acts while it runs.
        Gives (exit code, stdout, stderr, what `during` gave)."""
        program = self.start(*args, display=display, env=env, console=stderr is not subprocess.DEVNULL)
        try:
            seen = during(program) if during else None
        except BaseException:
            program.kill()
            raise
        code, out, err = program.finish(time.monotonic() + RUN_TIMEOUT)
        return code, out, err, seen

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def step():
    """The deadline of one wait for the program."""
    return time.monotonic() + STEP_TIMEOUT


def lines(text):
    return [l for l in text.splitlines() if l.strip()]


def check_normal_end(code, err, who="the run"):
    """A run that ended as a player's close ends it: exit code 0, and its
    log's last line says so."""
    check(code == 0, f"{who} exits {code}, not 0:\n{err}")
    check(lines(err)[-1:] == ["[ZVK] closed normally"], f"{who} ends normally, not {lines(err)[-1:]}")


def settings_files(folder):
    return sorted(f for f in os.listdir(folder) if f.endswith(".json")) if os.path.isdir(folder) else []


# --- cases -------------------------------------------------------------------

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


def case_unknown_argument(box):
    code, _, err, _ = box.run("--bogus-setting", "1")
    check(code == 2, f"an unknown setting exits {code}, not 2")
    check("unknown setting: --bogus-setting" in err, "the message names the unknown setting")
    check(lines(err)[-1] == "(--help lists them)", "the message ends with the hint to --help")


def case_short_rom(box):
    box.write_rom("three.z64", size=3)
    code, _, err, _ = box.run("--rom", "three.z64")
    check(code == 1, f"a 3-byte ROM exits {code}, not 1")
    check("Can't use three.z64: it isn't an N64 ROM." in err.splitlines(), "the message says why the ROM is refused")
    check(settings_files(box.data) == [], "no settings file is written before the ROM is accepted")


def case_empty_rom(box):
    """An empty --rom file: the message gives the reason the log line gives,
    not a guess that the file can't be opened."""
    open(os.path.join(box.wd, "empty.z64"), "wb").close()
    code, _, err, _ = box.run("--rom", "empty.z64")
    check(code == 1, f"an empty ROM exits {code}, not 1")
    check("[ZVK] Refused empty.z64: the file is empty" in err.splitlines(), f"the log says why:\n{err}")
    check("Can't use empty.z64: the file is empty." in err.splitlines(), f"the message says the same:\n{err}")


def case_bad_msaa(box):
    code, _, err, _ = box.run("--msaa", "8x")
    check(code == 2, f"--msaa 8x exits {code}, not 2")
    check("--msaa can't be 8x (it takes none|2x|4x)" in err.splitlines(), "the refused value and the accepted ones")
    check(lines(err)[-1] == "(--help lists them)", "the message ends with the hint to --help")


WINDOW_TITLE = "Korvane: Skarnel PC"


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


def boot_run(box, display, **run_args):
    rom = box.write_rom("synthetic.z64")
    return box.run("--rom", "synthetic.z64", "--boot", display=display, **run_args), rom


def boot_on_display(box, width, height):
    """Boots on a display of its own size; gives (code, stderr, window size, ROM, stdout)."""
    x = XServer(width, height)
    try:
        (code, out, err, size), rom = boot_run(
            box, x.display, during=lambda p: window_size(x.display, time.monotonic() + RUN_TIMEOUT, p))
    finally:
        x.close()
    return code, err, size, rom, out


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


def case_log_without_console(box):
    x = XServer(1280, 720)
    try:
        # A leftover from an earlier run is truncated.
        with open(os.path.join(box.wd, "zvk_log.txt"), "w") as f:
            f.write("an old run\n" * 100)
        (code, out, _, _), _ = boot_run(box, x.display, stderr=subprocess.DEVNULL)
    finally:
        x.close()
    check(code == 0, f"the run exits {code}, not 0")
    log = open(os.path.join(box.wd, "zvk_log.txt")).read()
    check("an old run" not in log, "the log starts afresh")
    check(out == "", "standard output goes to the log too")
    check("[ZVK] ROM loaded from synthetic.z64" in log.splitlines(), "the start-up lines are in the log")
    check(lines(log)[-1] == "[ZVK] closed normally", f"the log ends with the normal end, not {lines(log)[-1:]}")


def data_folder_line(err):
    found = [l for l in err.splitlines() if l.startswith("[ZVK] data folder: ")]
    check(len(found) == 1, f"the data folder is logged once, not {len(found)} times")
    return found[0]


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


def case_no_user_folder(box):
    # A HOME that is no absolute path gives no per-user folder: the user is
    # told, and nothing lands in the working folder instead.
    code, _, err, _ = box.run("--help", env=box.env(HOME="relative/home"))
    check(code == 1, f"an unknown user folder exits {code}, not 1:\n{err}")
    check("can't find your user folder" in err, "the error says the user folder is unknown")
    check("[ZVK] message box (error): Korvane: Skarnel PC: Korvane can't find your user folder" in err,
          "the error is shown in a box")
    check(os.listdir(box.wd) == [], "nothing is written into the working folder")


def window_case(width, height, expected):
    def case(box):
        code, err, size, _, _ = boot_on_display(box, width, height)
        check(code == 0, f"the run exits {code}:\n{err}")
        check(size == expected, f"a {width}x{height} display gives a {expected} window, not {size}")
    return case


def case_renderer_boot(box):
    x = XServer(1280, 720)
    try:
        (code, out, err, _), _ = boot_run(box, x.display)
    finally:
        x.close()
    check_normal_end(code, err)
    shown = lines(out)
    for prefix in ("Device Name: ", "Device Vendor: 0x", "Driver Version: 0x"):
        check(any(l.startswith(prefix) for l in shown), f"the renderer prints its device line {prefix!r}:\n{out}")
    native = os.path.join(box.home, ".local", "share", "native")
    check(os.path.isdir(native), "the renderer's folder exists")
    check(not os.path.exists(os.path.join(native, "render.json")), "the renderer writes no render.json")


def case_renderer_without_driver(box):
    x = XServer(1280, 720)
    nowhere = "/nonexistent/icd.json"
    try:
        (code, _, err, _), _ = boot_run(box, x.display,
                                        env=box.env(x.display, VK_ICD_FILENAMES=nowhere, VK_DRIVER_FILES=nowhere))
    finally:
        x.close()
    check(code == 1, f"a run without a Vulkan driver exits {code}, not 1:\n{err}")
    check("Unable to initialize graphics API." in err.splitlines(), "the renderer's own line")
    check("An error has been encountered on startup: Unable to initialize Vulkan." in err.splitlines(),
          "the runtime's set-up failure names the API")
    check("[ZVK] closed normally" not in err, "the run does not claim a normal end")


def netplay_boot(box, value, **extra):
    """Boots with KORVANE_NETPLAY set; gives (code, stderr)."""
    x = XServer(1280, 720)
    try:
        (code, _, err, _), _ = boot_run(box, x.display, env=box.env(x.display, KORVANE_NETPLAY=value, **extra))
    finally:
        x.close()
    return code, err


def case_netplay_usage(box):
    code, err = netplay_boot(box, "play")
    check("[NET] KORVANE_NETPLAY: host:<port> or join:<address>:<port>" in err.splitlines(),
          f"a malformed KORVANE_NETPLAY logs the usage line:\n{err}")
    check_normal_end(code, err)


def case_netplay_port_taken(box):
    holder = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    try:
        holder.bind(("127.0.0.1", 0))
        port = holder.getsockname()[1]
        code, err = netplay_boot(box, f"host:{port}")
    finally:
        holder.close()
    check(f"[NET] can't open the UDP socket (host:{port})" in err.splitlines(),
          f"a port another program holds is refused:\n{err}")
    check(not any(l.startswith("[NET] hosting for") for l in err.splitlines()), "no session is hosted")
    check_normal_end(code, err)


def case_netplay_session(box):
    host_err, joiner_err = netplay_through(box)
    check("[NET] hosting for 2 players, input delay 3" in host_err.splitlines(), f"the host hosts:\n{host_err}")
    check("[NET] player 2 connected" in host_err.splitlines(), "the host takes the joiner in")


def case_netplay_desync(box):
    """The host falsifies its state hashes from the first sweep: both games
    name the difference once, and both still play to the end."""
    host_err, joiner_err = netplay_through(box, host_extra={"KORVANE_FAKE_DESYNC": "0"}, in_step=False)
    for name, err, other in (("host", host_err, 2), ("joiner", joiner_err, 1)):
        found = [l for l in err.splitlines() if "the games differ" in l]
        check(len(found) == 1 and found[0].startswith(
            f"[NET] the games differ at controller read sweep 0, here and player {other}'s (hash "),
            f"the {name} logs the difference once, not {found}:\n{err}")


def case_input_replay(box):
    """A boot run records every pad read; a second one replays the file."""
    recording = os.path.join(box.root, "input.rec")
    x = XServer(1280, 720)
    try:
        (code, _, err, _), _ = boot_run(box, x.display, env=box.env(x.display, KORVANE_INPUTREC=recording))
        check(code == 0, f"the recording run exits {code}, not 0:\n{err}")
        data = open(recording, "rb").read() if os.path.isfile(recording) else b""
        check(data and len(data) % 128 == 0, f"the recording holds whole sweeps, not {len(data)} bytes")
        ports = [struct.unpack_from("<I", data, i)[0] for i in range(0, len(data), 32)]
        check(ports == [0, 1, 2, 3] * (len(ports) // 4), "each sweep records ports 0 to 3 in order")
        (code, _, err, _), _ = boot_run(box, x.display, env=box.env(x.display, KORVANE_INPUTPLAY=recording))
    finally:
        x.close()
    check(code == 0, f"the replay run exits {code}, not 0:\n{err}")
    replay_lines = [l for l in err.splitlines() if l.startswith("[ZVK] input replay")]
    check(not replay_lines, f"the replay matches the recording:\n{replay_lines[:4]}")


def rom_refused_case(make, kind):
    """--rom naming what can't be a ROM: one line says why, nothing aborts
    or is read without end, and nothing is stored."""
    def case(box):
        path = make(box)
        # A read without end would run into the run's own time-out and be
        # killed, which no exit code 1 comes from.
        code, _, err, _ = box.run("--rom", path)
        check(code == 1, f"--rom {path} exits {code}, not 1:\n{err}")
        check(f"Can't use {path}: it's {kind}, not a file." in err.splitlines(), f"the message says why:\n{err}")
        check(f"[ZVK] Refused {path}: it's {kind}, not a file" in err.splitlines(), f"the line names {kind}:\n{err}")
        check("UNHANDLED EXCEPTION" not in err, "nothing escapes the import")
        check(not os.path.exists(os.path.join(box.data, "zvk.n64.us.1.0.z64")), "nothing is stored")
    return case


def rom_folder(box):
    os.makedirs(os.path.join(box.wd, "roms"))
    return "roms"


def case_close_before_start(box):
    # No --boot: the launcher waits for a game that never starts.
    x = XServer(1280, 720)
    try:
        code, _, err, sent = box.run(display=x.display, during=lambda p: ask_to_close(x.display, p, step()))
    finally:
        x.close()
    check(sent >= 1, "a close request reached the window")
    check_normal_end(code, err, "closing the window")
    check(QUIT_PROMPT_LINE not in err, "no game ran: nothing to ask")


# Logged when a prompt is asked for while the UI is not running.
QUIT_PROMPT_LINE = ("[ZVK] prompt before the UI started, taken as cancelled: Are you sure you want to quit?: "
                    "Any progress since your last save will be lost.")


def case_close_after_boot(box):
    """A close request while the game plays asks in the UI whether to quit;
    its "Quit" ends the run long before the game would end by itself (it is
    asked to play for hours)."""
    x = XServer(1280, 720)
    try:
        def quit_while_playing(proc):
            return bool(proc.wait_status("game frames 1", step())) and quit_game(x.display, proc, step())
        (code, _, err, in_time), _ = boot_run(box, x.display, during=quit_while_playing,
                                              env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
    check(in_time, f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)
    check(QUIT_PROMPT_LINE not in err.splitlines(), f"the prompt is asked in the UI:\n{err}")


def crash_while_launcher_shows(box, send):
    """Runs the program to its launcher, then `send(proc)` signals it; gives
    (stderr, the report's text) once the crashed run has ended with its
    report begun by its title."""
    x = XServer(1280, 720)
    try:
        def signal_when_shown(proc):
            size = window_size(x.display, time.monotonic() + RUN_TIMEOUT, proc)
            send(proc)
            return size
        code, _, err, size = box.run(display=x.display, during=signal_when_shown)
    finally:
        x.close()
    check(size is not None, "the window opened")
    check(code != 0, f"the crashed run exits {code}")
    report = os.path.join(box.wd, "crash_log.txt")
    check(os.path.isfile(report), f"crash_log.txt is written:\n{err}")
    text = open(report).read()
    check(text.startswith("Korvane (Grael Skarnel PC) crashed.\n"), f"the report begins with its title:\n{text}")
    return err, text


def case_crash_report(box):
    # A fault from outside while the launcher waits: the report lands in the
    # working folder, the notice is logged and the run does not end cleanly.
    err, _ = crash_while_launcher_shows(box, lambda proc: proc.send_signal(signal.SIGSEGV))
    check(any(l.startswith("[ZVK] crash notice: Korvane: Skarnel PC: The game crashed.") for l in err.splitlines()),
          f"the notice is logged:\n{err}")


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


def case_sync_test(box):
    # Deterministic time makes two runs of the same game alike: their memory
    # hash records match byte for byte, one 1040-byte record per frame.
    records = []
    for run in range(2):
        fresh = Sandbox(box.zvk, box.rom_writer)
        try:
            out = os.path.join(fresh.root, "sync.bin")
            x = XServer(1280, 720)
            try:
                extra = dict(KORVANE_SYNCTEST=out)
                if run == 1:
                    extra["KORVANE_SYNCDUMP"] = "3"
                (code, _, err, _), _ = boot_run(fresh, x.display, env=fresh.env(x.display, **extra))
            finally:
                x.close()
            check(code == 0, f"run {run} exits {code}, not 0:\n{err}")
            check(os.path.isfile(out), f"run {run} wrote its records:\n{err}")
            records.append(open(out, "rb").read())
            if run == 1:
                dump = out + ".3"
                check(os.path.isfile(dump) and os.path.getsize(dump) == 8 * 1024 * 1024,
                      "KORVANE_SYNCDUMP=3 writes frame 3's memory")
                check(not os.path.exists(out + ".2"), "no other frame is dumped")
        finally:
            fresh.close()
    check(len(records[0]) > 0 and len(records[0]) % 1040 == 0, f"whole records: {len(records[0])} bytes")
    frames = len(records[0]) // 1040
    check(frames >= 100, f"one record per frame of the game's {GAME_FRAMES}: {frames}")
    numbers = [int.from_bytes(records[0][i * 1040:i * 1040 + 4], "little") for i in range(frames)]
    check(numbers == list(range(frames)), "records are numbered frame by frame")
    check(records[0] == records[1], "the two runs' records are byte-identical")



def resident_kib(pid):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def case_steady_memory(box):
    """Every frame of the game runs through the renderer's full sync, its
    workloads and its presents: once the game's picture has stood a while,
    the program's resident memory stays where it is. It is measured from the
    30th frame on the screen to the 300th (a loaded machine presents only a
    few a second), then the run is ended; a run that outgrows the bound is
    ended there. The bound leaves room for the first
    presents' own set-up, which a loaded machine may reach only late."""
    bound_kib = 768 * 1024
    x = XServer(1280, 720)
    try:
        def sample_while_playing(proc):
            settled = peak = None
            if not proc.wait_status("game frames 30", step()):
                return settled, peak, False
            done = lambda: any(l == "game frames 300" for l in proc.status())
            # The safety net is for each 30 frames, not the whole span: a
            # loaded machine presents only a frame or two a second.
            deadline, shown = step(), 0
            while proc.poll() is None and not done() and time.monotonic() < deadline:
                now = sum(l.startswith("game frames ") for l in proc.status())
                if now != shown:
                    deadline, shown = step(), now
                kib = resident_kib(proc.pid)
                if kib is not None:
                    settled = kib if settled is None else settled
                    peak = max(peak or kib, kib)
                    if peak - settled >= bound_kib:
                        break
                time.sleep(0.25)
            played = done()
            proc.send_signal(signal.SIGTERM)
            return settled, peak, played
        (code, _, err, (settled, peak, played)), _ = boot_run(box, x.display, during=sample_while_playing,
                                                              env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
    check(settled is not None, f"the game's picture shows:\n{err}")
    check(peak - settled < bound_kib,
          f"resident memory grows from {settled // 1024} MiB to {peak // 1024} MiB while the game plays")
    check(played, f"the game's picture stands for 300 frames:\n{err}")
    check(code == 0, f"the run exits {code}, not 0:\n{err}")


GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")
# The graphics settings of the game's plain picture: its own aspect ratio,
# no multisampling for plain edges.
PLAIN_PICTURE = '{"ar_option": "Original", "msaa_option": "None", "hpfb_option": "On", "ds_option": 1}'


READS_AFTER_READY = 20


def window_matches(display, program, golden, deadline, ready="steady", channel_steps=None, skip=()):
    """Waits for the status line that says the picture stands (`ready`: the
    UI's "steady", or "game frames 30" for the game's picture), then reads
    the window back until it matches the golden picture (True); False when
    the time is up or the program ends first. A standing picture that a few
    reads never match fails the case there and then (the run is ended), so
    that a wrong picture is not followed by minutes of waits for what can no
    longer come. With ZVK_UPDATE_GOLDEN=1 the first read that the next one
    repeats becomes the golden instead; the last read is left beside the
    build as <golden>.actual.png either way. `skip` lists the boxes (left,
    top, right, bottom) of the window that the comparison leaves out: what
    names this machine or the case's own port."""
    grab = os.environ.get("ZVK_WINDOW_GRAB")
    check(grab is not None, "ZVK_WINDOW_GRAB names the window reader")
    path = os.path.join(GOLDEN_DIR, golden)
    actual = os.path.join(os.getcwd(), golden.replace(".png", ".actual.png"))
    update = os.environ.get("ZVK_UPDATE_GOLDEN") == "1"
    env = dict(os.environ, DISPLAY=display)
    skipped = [arg for box in skip for arg in ("--skip", ",".join(map(str, box)))]
    if program.wait_status(ready, deadline) is None:
        return False
    # The picture stands once the program says so; a few reads allow for the
    # X server's copy being a frame behind.
    for _ in range(READS_AFTER_READY):
        if time.monotonic() >= deadline or program.poll() is not None:
            break
        wid = window_id(display)
        if wid is not None:
            if update:
                # A transition may still run: the golden is a read that the
                # next one repeats exactly.
                r = subprocess.run([grab, wid, actual, path, "0", *skipped], env=env, capture_output=True,
                                   timeout=STEP_TIMEOUT)
                if r.returncode == 0:
                    return True
                if os.path.exists(actual):
                    shutil.copyfile(actual, path)
                time.sleep(0.2)
                continue
            # The skipped boxes follow the steps, the reader's own 8 unless named.
            steps = [] if channel_steps is None and not skip else [str(8 if channel_steps is None else channel_steps)]
            steps += skipped
            r = subprocess.run([grab, wid, actual, path, *steps], env=env, capture_output=True, timeout=STEP_TIMEOUT)
            if r.returncode == 0:
                return True
        time.sleep(0.2)
    if update or time.monotonic() >= deadline or program.poll() is not None:
        return False
    raise Failure(f"the window's picture stands but does not match {golden} "
                  f"({os.path.basename(actual)}):\n{program.log()}")


def xdotool(display, *args, check=True):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=check, timeout=STEP_TIMEOUT,
                   capture_output=True)


PROGRAM_ICON = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "src", "screens", "art",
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


def case_wrong_golden(box):
    """A case whose golden cannot match the window stops at that picture,
    while the program still runs, rather than waiting for the program's end."""
    x = XServer(1280, 720)
    try:
        def drive(proc):
            try:
                window_matches(x.display, proc, "program_game.png", step())
            except Failure:
                running = proc.poll() is None
                proc.kill()
                return running
            return False
        code, _, err, stopped = box.run(display=x.display, during=drive)
    finally:
        x.close()
    check(stopped, f"the launcher's picture against the game's golden fails while the program runs:\n{err}")


def case_launcher(box):
    """Before a game starts the window shows the launcher drawn by the UI;
    Down moves the focus through its entries, and Return on the last one,
    "Exit", ends the program normally. The window carries the program's
    icon. The goldens are remade with ZVK_UPDATE_GOLDEN=1 (look at them
    before committing)."""
    x = XServer(1280, 720)
    try:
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
    finally:
        x.close()
    check(seen.get("launcher"), f"the window shows the launcher (launcher.actual.png):\n{err}")
    check(seen.get("icon"), "the window's icon is the program's own picture")
    check(seen.get("second"), "Down moves the focus to the second entry (launcher_second.actual.png)")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check_normal_end(code, err)


def show_game(box, golden, graphics=None):
    """Boots the synthetic game and reads the window back, once its picture
    has stood for 30 frames, until it matches the golden; then the player
    quits and the program closes normally. The golden is remade with
    ZVK_UPDATE_GOLDEN=1 (look at it before committing)."""
    if graphics is not None:
        with open(os.path.join(box.seed_data(), "graphics.json"), "w") as f:
            f.write(graphics + "\n")
    x = XServer(1280, 720)
    try:
        def read_back(proc):
            seen = window_matches(x.display, proc, golden, step(), ready="game frames 30")
            return seen, quit_game(x.display, proc, step()), proc.status()
        (code, _, err, (seen, ended, status)), _ = boot_run(box, x.display, during=read_back,
                                                            env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
    actual = golden.replace(".png", ".actual.png")
    check(seen, f"the window shows the game's picture ({actual}):\n{err}")
    check_present_times(status)
    check(ended, f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


def check_present_times(status):
    """The status lines a frame benchmark times the game by: the game's start
    once, then every presented game frame counted from 1 with its time on
    the same clock, each after the one before and after the start."""
    starts = [int(l.split()[-1]) for l in status if re.fullmatch(r"game started at \d+", l)]
    check(len(starts) == 1, f"the game's start is said once, not {len(starts)} times:\n" + "\n".join(status[:20]))
    presents = [l.split() for l in status if l.startswith("presented ")]
    check(len(presents) >= 30 and all(re.fullmatch(r"presented \d+ at \d+", " ".join(p)) for p in presents),
          "each presented game frame is said with its time:\n" + "\n".join(status[:40]))
    numbers, times = [int(p[1]) for p in presents], [int(p[3]) for p in presents]
    check(numbers == list(range(1, len(numbers) + 1)), f"the presents are counted from 1 without a gap: {numbers[:40]}")
    check(starts[0] < times[0] and all(a < b for a, b in zip(times, times[1:])),
          "each present comes after the game's start and the present before it")


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG without interlacing (what the
    window reader writes) as (width, height, channels, rows of bytes)."""
    data = open(path, "rb").read()
    check(data[:8] == b"\x89PNG\r\n\x1a\n", f"{path} is a PNG")
    pos, idat, header = 8, b"", None
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            header = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    width, height, depth, colour, _, _, interlace = header
    check(depth == 8 and colour in (2, 6) and interlace == 0, f"{path} is an 8-bit RGB(A) PNG")
    channels = 3 if colour == 2 else 4
    raw, stride, rows, prev = zlib.decompress(idat), width * channels, [], bytearray(width * channels)
    for y in range(height):
        kind, line = raw[y * (stride + 1)], bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b, c = prev[i], prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, channels, rows


def differing_pixels(first, second, left, top, right, bottom):
    """Pixels of [left, right) x [top, bottom) whose colour differs by more
    than 8 steps in a channel between two pictures of one size."""
    (w1, h1, c1, r1), (w2, h2, c2, r2) = read_png(first), read_png(second)
    check((w1, h1) == (w2, h2), f"{first} and {second} are of one size")
    count = 0
    for y in range(top, min(bottom, h1)):
        for x in range(left, min(right, w1)):
            if any(abs(r1[y][x * c1 + k] - r2[y][x * c2 + k]) > 8 for k in range(3)):
                count += 1
    return count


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
    x = XServer(1280, 720)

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
    try:
        (code, out, err, (seen, ended)), _ = boot_run(box, x.display, during=drive,
                                                      env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
    check(seen is None or ended, f"the quit prompt's Quit ends the game:\n{err}")
    return code, out, err, seen


# Where a freshly opened inspector puts the game editor: ImGui's first
# place for a window, its title bar and the top of its tabs.
EDITOR_AREA = (60, 60, 220, 110)
# The settings dim the whole picture; their tabs cross its top.
SETTINGS_TABS_AREA = (0, 40, 1100, 90)


def case_editor_after_f1(box):
    """In developer mode F1 opens the inspector over the game: the game
    editor's window covers the game's picture where ImGui first places a
    window. The game's own picture is checked first."""
    code, _, err, seen = press_f1_while_playing(box, True, "program_editor.actual.png", EDITOR_AREA, 2000)
    check(seen is not None, f"the window shows the game's picture before F1 (program_game.actual.png):\n{err}")
    check(seen, f"after F1 the game editor covers the game (program_editor.actual.png):\n{err}")
    check_normal_end(code, err)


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
    x = XServer(1280, 720)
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
    try:
        (code, _, err, seen), _ = boot_run(box, x.display, during=drive,
                                           env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
    check(seen.get("game"), f"the window shows the game's picture before F1 (program_game.actual.png):\n{err}")
    check(seen.get("editor"), f"F1 opens the game editor over the game (debugger_editor.png):\n{err}")
    check(seen.get("header"), f"the debugger shows the header \"S2D Commands\" (debugger_s2d.actual.png):\n{err}")
    check(seen.get("command"), f"opened, it shows \"Command #0\" (debugger_s2d_open.actual.png):\n{err}")
    check(seen.get("plain"), "with the pointer on a blank spot the wall is drawn as ever (debugger_s2d_plain.png)")
    check(seen.get("highlight"), "with the pointer on the command its wall is tinted (debugger_s2d_highlight.png)")
    check(seen.get("only wall"), "the command's tint leaves the game's other draws alone (debugger_s2d_highlight.png)")
    check(seen.get("ended"), f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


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
    x = XServer(1280, 720)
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
    try:
        (code, _, err, seen), _ = boot_run(box, x.display, during=drive,
                                           env=box.env(x.display, ZVK_DIALOG_SCRIPT=script,
                                                       ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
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


# The settings modal's tabs in the modal's order, Netplay hidden.
SETTINGS_TABS = ["general", "graphics", "controls", "sound", "enhancements", "unlocks", "cheats", "mods"]
# Two folder mods whose load order is not their names' order.
MODS = [("lantern", "Lantern", "Lights the way."), ("anvil", "Anvil", "Heavy and plain.")]


def store_rom(box):
    """The synthetic ROM as an earlier run stored it in the data folder."""
    rom = box.write_rom("synthetic.z64")
    shutil.copyfile(rom, os.path.join(box.seed_data(), "zvk.n64.us.1.0.z64"))


def lantern_thumb(x, y):
    """Lantern's thumbnail, 1024 pixels on a side as mod authors draw them,
    held at the size the list shows it: a lamp's disc over the night."""
    return (0xF0, 0xC0, 0x30) if (x - 512) ** 2 + (y - 560) ** 2 < 300 ** 2 else (0x20, 0x30, 0x60)


def add_mods(box):
    mods = os.path.join(box.seed_data(), "mods")
    for mod_id, name, description in MODS:
        os.makedirs(os.path.join(mods, mod_id))
        with open(os.path.join(mods, mod_id, "mod.json"), "w") as f:
            json.dump({"game_id": "zvk", "id": mod_id, "display_name": name, "short_description": description,
                       "version": "1.0.0", "authors": ["Ann"], "minimum_runtime_version": "0.1.0"}, f)
    with open(os.path.join(mods, "lantern", "thumb.png"), "wb") as f:
        f.write(png_file(1024, 1024, lantern_thumb))
    with open(mods_json(box), "w") as f:
        json.dump({"enabled_mods": [], "mod_order": [m[0] for m in MODS], "latest_game_mode": ""}, f)


def mods_json(box):
    return os.path.join(box.data, "mods.json")


def enabled_mods(box):
    try:
        with open(mods_json(box)) as f:
            return json.load(f).get("enabled_mods")
    except (OSError, ValueError):
        return None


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


def exit_from_settings(display, proc):
    """With the focus back on "Settings" after the modal closed, "Exit" is
    three entries down (past the preset and "Add to Steam"): True once it has
    ended the program."""
    press_keys(display, proc, step(), "Down", "Down", "Down", "Return")
    return ended_by(proc, step())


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

    def case(box):
        settings_box(box)
        # The first window is 16:9 on either display; a taller one leaves
        # room for a 4:3 window in sight.
        x = XServer(1280, 720) if size is None else XServer(1280, 1024)
        try:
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
        finally:
            x.close()
        check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
        if size is not None:
            check(seen.get("sized"), f"the window takes the size {size[0]}x{size[1]} and the UI stands again:\n{err}")
        for tab in SETTINGS_TABS:
            check(seen.get(tab), f"the settings modal shows its {tab} tab (settings_{tab}{shape}.actual.png):\n{err}")
        check(seen.get("enabled"), f"mods.json holds the enabled mod, not {enabled_mods(box)}")
        check(seen.get("closed"), f"Escape closes the modal onto the launcher (launcher_closed{shape}.actual.png)")
        check(seen.get("ended"), "\"Exit\" ends the program")
        check_normal_end(code, err)
    return case


def case_mods_two_copies(box):
    """Two copies of the program on one data folder, as a player who started
    it twice has them. Copy B shows the launcher (it has read the mod list,
    nothing enabled); copy A then enables Lantern in its Mods tab, closes the
    modal and exits. B, which never saw Lantern enabled, starts the game (a
    start asks for the list's game mode to be kept) and is ended by SIGTERM,
    writing what it has pending. The list keeps A's Lantern, and B, which
    changed nothing in it, leaves the file byte for byte as A wrote it."""
    settings_box(box)
    xa, xb = XServer(1280, 720), XServer(1280, 720)
    b = None
    try:
        b = box.start(display=xb.display, env=box.env(xb.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
        check(launcher_shown(xb, b, step()), f"copy B shows the launcher (launcher_start.actual.png):\n{b.log()}")

        def drive(proc):
            seen = {"launcher": launcher_shown(xa, proc, step())}
            if seen["launcher"] and walk_settings_tabs(xa.display, proc, "mods"):
                press_keys(xa.display, proc, step(), "Down", "Right", "Return")
                seen["enabled"] = wait_until(lambda: enabled_mods(box) == ["lantern"], proc, step())
                press_keys(xa.display, proc, step(), "Escape")
                seen["closed"] = window_matches(xa.display, proc, "launcher_closed.png", step())
                seen["ended"] = seen["closed"] and exit_from_settings(xa.display, proc)
            return seen
        code, _, err, seen = box.run(display=xa.display, during=drive)
        check(seen.get("enabled"), f"copy A's Mods tab enables Lantern: mods.json holds {enabled_mods(box)}:\n{err}")
        check(seen.get("ended"), f"copy A closes the modal and \"Exit\" ends it:\n{err}")
        check_normal_end(code, err, "copy A")
        with open(mods_json(box), "rb") as f:
            after_a = f.read()

        press_start_game(xb.display, b)
        check(b.wait_for("Initializing runtime heap", step(), output=True), f"copy B starts the game:\n{b.log()}")
        b.send_signal(signal.SIGTERM)
        code, _, err = b.finish(time.monotonic() + RUN_TIMEOUT)
        b = None
        check_normal_end(code, err, "copy B")
    finally:
        if b is not None:
            b.kill()
        xa.close()
        xb.close()
    check(enabled_mods(box) == ["lantern"], f"copy B keeps copy A's Lantern: mods.json holds {enabled_mods(box)}")
    with open(mods_json(box), "rb") as f:
        check(f.read() == after_a, "copy B, which changed nothing in the mod list, leaves mods.json as A wrote it")


def case_controller_walk(box):
    """The same walk by a virtual controller the program attaches for the
    press script it is given: A on "Settings", the right shoulder button
    through the tabs to Mods, Back to close the modal, the launcher again,
    and "Exit". Each press is added to the script once the UI has said it
    took the one before (see press_keys)."""
    settings_box(box)
    script = pad_script(box)

    x = XServer(1280, 720)
    try:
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
    finally:
        x.close()
    check("[ZVK] virtual controller attached, following " + script in err.splitlines(),
          f"the program attaches the controller:\n{err}")
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("general"), "A on \"Settings\" opens the modal (pad_settings_general.actual.png)")
    check(seen.get("mods"), "the shoulder button reaches the Mods tab (pad_settings_mods.actual.png)")
    check(seen.get("closed"), "Back closes the modal onto the launcher (launcher_closed.actual.png)")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check_normal_end(code, err)


def map_tab_keys(display):
    """Gives the X server's F16 and F17 keys (evdev's keycodes 194 and 195,
    which its default map names Launch7 and Launch8) their own names, so
    that xdotool can press them. SDL reads the key map when it starts: this
    comes before the program does."""
    subprocess.run(["xmodmap", "-display", display, "-e", "keycode 194 = F16", "-e", "keycode 195 = F17"],
                   check=True, timeout=STEP_TIMEOUT, capture_output=True)


def case_keyboard_tab_keys(box):
    """The keyboard's own tab keys, F17 for the next tab and F16 for the one
    before, switch the settings modal's tabs as the pad's shoulder buttons
    do: F17 on General shows Graphics, F16 there shows General again, each
    as the tab bar's walk shows it. Escape closes the modal and "Exit" ends
    the program."""
    settings_box(box)
    x = XServer(1280, 720)
    try:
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
            press_keys(x.display, proc, step(), "Escape")
            check(wait_steady(proc, step(), lambda shown: shown == ["launcher"]), "Escape closes the modal")
            seen["ended"] = exit_from_settings(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    finally:
        x.close()
    check(seen.get("launcher"), f"the launcher stands:\n{err}")
    check(seen.get("F17"), f"F17 on General shows the Graphics tab (settings_graphics.actual.png):\n{err}")
    check(seen.get("F16"), f"F16 on Graphics shows the General tab (settings_general.actual.png):\n{err}")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check_normal_end(code, err)


def case_autostart(box):
    """KORVANE_AUTOSTART, even empty, with a stored ROM starts the game
    without a key pressed: the window shows the game's picture, and the
    player can quit it."""
    store_rom(box)
    # As in game_frames: the game's aspect ratio, no multisampling.
    with open(os.path.join(box.data, "graphics.json"), "w") as f:
        f.write(PLAIN_PICTURE + "\n")
    x = XServer(1280, 720)
    try:
        def read_back(proc):
            seen = window_matches(x.display, proc, "program_game.png", step(), ready="game frames 30")
            return seen, seen and quit_game(x.display, proc, step())
        code, _, err, (seen, ended) = box.run(display=x.display, during=read_back,
                                              env=box.env(x.display, KORVANE_AUTOSTART="", ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
    check(seen, f"the game starts by itself and the window shows it (program_game.actual.png):\n{err}")
    check(ended, f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


def case_autostart_without_rom(box):
    """Without a stored ROM KORVANE_AUTOSTART does nothing: the launcher
    stays, offering "Load ROM", and no game starts when the autostart's
    frame comes; closing the window ends the run normally."""
    x = XServer(1280, 720)
    try:
        def watch(proc):
            shown = window_matches(x.display, proc, "launcher.png", step())
            # The frames before the window's first picture count too, so
            # the line may come before the launcher's "steady".
            declined = wait_until(lambda: any(l.startswith("autostart: no ROM") for l in proc.status()), proc, step())
            return shown, declined, ask_to_close(x.display, proc, step())
        code, out, err, (shown, declined, sent) = box.run(display=x.display, during=watch,
                                                           env=box.env(x.display, KORVANE_AUTOSTART=""))
    finally:
        x.close()
    check(shown, f"the window shows the launcher (launcher.actual.png):\n{err}")
    check(declined, f"the autostart's frame comes and finds no ROM:\n{err}")
    check("Initializing runtime heap" not in out, "no game starts without a ROM")
    check(sent >= 1, "a close request reached the window")
    check_normal_end(code, err, "closing the window")


def case_game_frames(box):
    """After --boot the window shows the synthetic game's picture, not the
    launcher, which hides once the game starts. The game's own aspect ratio,
    without multisampling for plain edges."""
    show_game(box, "program_game.png", PLAIN_PICTURE)


def case_game_frames_expand(box):
    """The same on the default settings, whose aspect ratio is "Expand": the
    16:9 window shows the game's 4:3 picture in the middle of a target as
    wide as the window, the game's clear widened over the whole width (the
    port's black fill of the native area lies under the game's drawing)."""
    show_game(box, "program_game_expand.png")


README = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "README.md")
TOOLS_RUN = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "run")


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
    x = XServer(1280, 720)
    try:
        def read_back(proc):
            seen = window_matches(x.display, proc, "program_game_expand.png", step(), ready="game frames 30")
            proc.send_signal(signal.SIGTERM)
            return seen, ended_by(proc, step())
        code, _, err, (seen, ended) = box.run(*start.split()[1:], display=x.display, during=read_back,
                                              env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
    check(seen, f"the window shows the synthetic game's picture (program_game_expand.actual.png):\n{err}")
    check(ended, f"SIGTERM ends the game:\n{err}")
    check_normal_end(code, err)

    with open(README) as f:
        text = " ".join(f.read().split())
    said = re.search(r'the log says "(\[ZVK\] the synthetic game [^"]*)", the window closes and the program\'s '
                     r'last line is "(\[ZVK\] [^"]*)"', text)
    check(said is not None, "the README says what the synthetic game's end looks like")
    x = XServer(1280, 720)
    try:
        def to_the_end(proc):
            return proc.wait_status("game frames 1", step()) is not None and ended_by(proc, step())
        code, _, err, played = box.run(*start.split()[1:], display=x.display, during=to_the_end,
                                       env=box.env(x.display))
    finally:
        x.close()
    check(played, f"started again, the game plays and ends by itself:\n{err}")
    check(code == 0, f"the game's own end exits {code}, not 0:\n{err}")
    check(said.group(1) in err.splitlines(), f"the log says \"{said.group(1)}\" as the README does:\n{err}")
    check(lines(err)[-1:] == [said.group(2)], f"the last line is \"{said.group(2)}\" as the README says:\n{err}")


# xdotool's key names where SDL names the key otherwise.
SDL_KEY_NAMES = {"Shift_L": "Left Shift", "m": "M"}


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
    x = XServer(1280, 720)
    try:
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
    finally:
        x.close()
    check(seen.get("game"), f"the game plays:\n{err}")
    return code, err, seen


def play_in_settings(box, act):
    """As play_and, with F1 in play opening the settings first ("opened");
    `act` drives them once they stand over the game."""
    def opened_then(x, proc):
        press_keys(x.display, proc, step(), "F1")
        seen = {"opened": wait_steady(proc, step(), lambda shown: shown == ["game", "settings"])}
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


def grab(display, name):
    """The window as it stands, written beside the build as <name>.png."""
    path = os.path.join(os.getcwd(), name + ".png")
    wid = window_id(display)
    check(wid is not None, f"the window on {display} is there to read")
    subprocess.run([os.environ["ZVK_WINDOW_GRAB"], wid, path], env=dict(os.environ, DISPLAY=display),
                   capture_output=True, timeout=STEP_TIMEOUT)
    check(os.path.exists(path), f"the window was read into {path}")
    return path


# Where the settings show the page of their current tab, below the tab bar,
# in the program's window on a 1280x720 display (1152x648).
SETTINGS_PAGE_AREA = (50, 100, 1100, 540)
# The Graphics tab's label in the settings' tab bar, in the window.
GRAPHICS_TAB_AT = (216, 62)


# The Controls page's list in the window on a 1280x720 display: where the
# wheel turns over it, and a point of its scroll bar's handle both with the
# list at its end and a few wheel steps back, dragged up.
CONTROLS_LIST_AT = (300, 300)
CONTROLS_BAR_AT, CONTROLS_BAR_DRAG = (572, 440), -150
CONTROLS_LIST_AREA = (45, 90, 560, 535)
# Where the pointer rests over the launcher's bare art before the keys hide
# it: over the Controls list later, and far enough from CONTROLS_LIST_AT
# that moving there counts as the mouse taken up again.
POINTER_REST_AT = (300, 150)
# Down from the Controls tab through the page's option rows and every
# binding row to the last one, "Tab Right (Menu)".
DOWNS_TO_LAST_BINDING = 32
# The pad button that the last row's first binding becomes: SDL's left
# stick press (button 7), which no default binding uses; the second becomes
# the right shoulder (10), the row's default.
REBOUND_BUTTON, REBOUND_BUTTON_ID = "leftstick", 7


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


def wait_moved(display, before, name, area, deadline):
    """Reads the window (into <name>.png beside the build) until the area
    differs from the picture `before` in more than 5000 pixels: True, or
    False when the time is up first."""
    while True:
        now = grab(display, name)
        if differing_pixels(before, now, *area) > 5000:
            return True
        if time.monotonic() >= deadline:
            return False
        time.sleep(0.3)


def game_launched(program):
    """Whether a game was launched: the launch says so, and every steady
    picture after it counts the game among what the window shows."""
    return any(l.startswith("game started") or (l.startswith("steady ") and "game" in l.split())
               for l in program.status())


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
    x = XServer(1280, 720)
    try:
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
            press_keys(x.display, proc, step(), "Return")
            seen["waiting"] = wait_steady(proc, step(), lambda shown: shown == ["scanning", "settings"])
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
            press_keys(x.display, proc, step(), "Escape")
            seen["closed"] = wait_steady(proc, step(), lambda shown: shown == ["launcher"])
            seen["no game"] = seen["no game"] and not game_launched(proc)
            # The pointer has the focus now: the window's close button ends
            # the program before a game, as "Exit" does.
            ask_to_close(x.display, proc, step(), lambda: proc.poll() is not None)
            seen["ended"] = ended_by(proc, step())
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive, env=box.env(x.display, ZVK_PAD_SCRIPT=script))
    finally:
        x.close()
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


def case_controls_key_caps(box):
    """On Controls, the device toggle's keyboard half shows the keyboard's
    bindings; the wheel over the list brings the Z row into sight, whose
    first binding, Left Ctrl, has a cap of its own ("L Ctrl", in words),
    beside F (settings_controls_key_caps.png): no key shows the unknown
    icon."""
    settings_box(box)
    x = XServer(1280, 720)
    try:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not (seen["launcher"] and walk_settings_tabs(x.display, proc, "controls")):
                proc.send_signal(signal.SIGTERM)
                return seen
            wid = window_id(x.display)
            xdotool(x.display, "mousemove", "--window", wid, *map(str, CONTROLS_KEYBOARD_AT))
            xdotool(x.display, "click", "1")
            check(proc.wait_status("click 1", step()), f"the UI takes the click:\n{proc.log()}")
            xdotool(x.display, "mousemove", "--window", wid, *map(str, CONTROLS_LIST_AT))
            xdotool(x.display, "click", "--repeat", "7", "5")
            seen["caps"] = window_matches(x.display, proc, "settings_controls_key_caps.png", step())
            ask_to_close(x.display, proc, step(), lambda: proc.poll() is not None)
            seen["ended"] = ended_by(proc, step())
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    finally:
        x.close()
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("caps"), f"the keyboard's bindings show their caps (settings_controls_key_caps.actual.png):\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_normal_end(code, err)


def case_controls_binding_clash(box):
    """On Controls, the pad's Y made Tab Right (Menu)'s first binding while
    Apply (Menu) has it: the page says so at once, naming Apply (Menu)
    (controls_clash.png); "Move it" (left of the focused "Keep it there")
    moves it, and Y then steps the tabs on from Controls to Sound. After
    Escape the controls file keeps Y for Tab Right and not for Apply."""
    settings_box(box)
    script = pad_script(box)
    x = XServer(1280, 720)
    try:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not (seen["launcher"] and walk_settings_tabs(x.display, proc, "controls")):
                proc.send_signal(signal.SIGTERM)
                return seen
            press_keys(x.display, proc, step(), *["Down"] * DOWNS_TO_LAST_BINDING, "Return")
            seen["waiting"] = wait_steady(proc, step(), lambda shown: shown == ["scanning", "settings"])
            add_pad_steps(script, "y")
            seen["said"] = (proc.wait_status("prompt Apply (Menu) has this binding too", step()) is not None
                            and window_matches(x.display, proc, "controls_clash.png", step()))
            press_keys(x.display, proc, step(), "Left", "Return")
            seen["moved"] = wait_steady(proc, step(), lambda shown: shown == ["settings"])
            controls = grab(x.display, "clash_controls")
            add_pad_steps(script, "y")
            seen["tab"] = (proc.wait_status("button y", step()) is not None
                           and wait_moved(x.display, controls, "clash_after_y", SETTINGS_PAGE_AREA, step()))
            press_keys(x.display, proc, step(), "Escape")
            seen["closed"] = wait_steady(proc, step(), lambda shown: shown == ["launcher"])
            seen["no game"] = not game_launched(proc)
            ask_to_close(x.display, proc, step(), lambda: proc.poll() is not None)
            seen["ended"] = ended_by(proc, step())
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive, env=box.env(x.display, ZVK_PAD_SCRIPT=script))
    finally:
        x.close()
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
        press_keys(x.display, proc, step(), "Escape")
        seen["closed"] = wait_steady(proc, step(), lambda shown: shown == ["game"])
        press_keys(x.display, proc, step(), "m")
        seen["m opens"] = wait_steady(proc, step(), lambda shown: shown == ["game", "settings"])
        press_keys(x.display, proc, step(), "m")
        seen["m closes"] = wait_steady(proc, step(), lambda shown: shown == ["game"])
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


# Down from the Graphics tab through every option that takes the focus (the
# MSAA choices are unavailable here and skipped): to "Screen Filter", the
# last with choices, and on past "Menus Only" to the last, "Clear Menu
# Panels".
DOWNS_TO_SCREEN_FILTER, DOWNS_FROM_SCREEN_FILTER_TO_LAST = 10, 2


def graphics_option(box, option_id):
    """The value the graphics file keeps for the option (None when the file
    or the option is missing)."""
    try:
        with open(os.path.join(box.data, "graphics.json")) as f:
            return json.load(f).get(option_id)
    except (OSError, ValueError):
        return None


def case_graphics_last_option(box):
    """On Graphics, Down through the page reaches "Screen Filter", where
    Left and Return choose "CRT" instead of "Scanlines", and then its last
    option, "Clear Menu Panels", which the page has scrolled into sight
    (settings_graphics_last.png); Return switches that off. Escape asks to
    apply the unapplied changes, "Apply" (left of the focused "Discard")
    closes the settings, and after "Exit" the graphics file keeps both."""
    settings_box(box)
    x = XServer(1280, 720)
    try:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not (seen["launcher"] and walk_settings_tabs(x.display, proc, "graphics")):
                proc.send_signal(signal.SIGTERM)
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
            press_keys(x.display, proc, step(), "Left", "Return")
            seen["closed"] = wait_steady(proc, step(), lambda shown: shown == ["launcher"])
            seen["ended"] = exit_from_settings(x.display, proc)
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    finally:
        x.close()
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


def case_mouse_after_pad(box):
    """Inputs in any order: the settings opened and walked to Controls by
    the pad alone (the D-pad to "Settings", A, the right shoulder twice), the
    pointer then moved over the list turns the wheel's steps into the list's
    scrolling; a click on the Graphics tab shows it, and the right shoulder
    right after the click steps on to Sound, whose page differs."""
    settings_box(box)
    script = pad_script(box)

    x = XServer(1280, 720)
    try:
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
    finally:
        x.close()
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
        press_keys(x.display, proc, step(), "Escape")
        seen["cancelled"] = wait_steady(proc, step(), lambda shown: shown == ["game", "settings"])
        press_keys(x.display, proc, step(), "Escape")
        seen["closed"] = wait_steady(proc, step(), lambda shown: shown == ["game"])
        return seen
    code, err, seen = play_in_settings(box, act)
    check(seen.get("asked"), f"the quit icon asks whether to quit:\n{err}")
    check(seen.get("cancelled"), f"Escape cancels the quit prompt, the settings standing again:\n{err}")
    check(seen.get("closed"), f"a second Escape closes the settings onto the game:\n{err}")
    check_quit_ends(code, err, seen)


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


def leave_pictures(*windows):
    """Leaves what each (name, display) window shows beside the build as
    <name>.actual.png, for a case that failed while the windows were up."""
    grab = os.environ.get("ZVK_WINDOW_GRAB")
    for name, display in windows:
        wid = window_id(display)
        if grab and wid:
            subprocess.run([grab, wid, os.path.join(os.getcwd(), name + ".actual.png")],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, timeout=STEP_TIMEOUT)


# The middle of the host's Start button in the window on a 1280x720
# display; and where the lobby there shows the port the case picked (the
# port field) and this machine's address and router (the lobby's notes),
# left out of its golden.
LOBBY_START_AT = (110, 566)
LOBBY_NAMES_THE_HOST = [(150, 200, 266, 244), (575, 488, 1090, 589)]


def case_netplay_lobby(box):
    """Two programs meet through the Netplay screen the way two players do:
    the host starts with --host on the port its online.txt names, the joiner
    with --join to the host's loopback address; the joiner takes the host's
    settings in the join prompt by keyboard and the host presses Start; both
    begin the session and play the game to its end. Each has a data folder
    and a display of its own. The host's lobby, before anyone joins, matches
    its golden: the Netplay screen covers the launcher whole. Past it the
    case waits for the lobby's own lines and the UI's status lines (a prompt
    up, a key taken), never for a picture."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    joiner_box = Sandbox(box.zvk, box.rom_writer)
    servers, runs = [], []
    try:
        for b in (box, joiner_box):
            b.write_rom("synthetic.z64")
            servers.append(XServer(1280, 720))
        with open(os.path.join(box.seed_data(), "online.txt"), "w") as f:
            f.write(f"{port}\n\n0\n0\nKorvane game\nHost\n0\n1\n")
        host = box.start("--rom", "synthetic.z64", "--host", display=servers[0].display)
        runs.append(host)
        check(host.wait_for(f"[NET] hosting on UDP port {port}", step()),
              f"the host hosts on the port of its online.txt:\n{host.log()}")
        check(window_matches(servers[0].display, host, "netplay_lobby_host.png", step(), skip=LOBBY_NAMES_THE_HOST),
              f"the host's lobby covers the launcher (netplay_lobby_host.actual.png):\n{host.log()}")
        joiner = joiner_box.start("--rom", "synthetic.z64", "--join", f"127.0.0.1:{port}", display=servers[1].display)
        runs.append(joiner)
        check(joiner.wait_for(f"[NET] joining 127.0.0.1, UDP port {port}", step()),
              f"the joiner contacts the host:\n{joiner.log()}")
        check(host.wait_for("[NET] player 2 connected", step()), f"the host takes the joiner in:\n{host.log()}")
        # The host's answer opens the join prompt, its "Join" focused; the
        # first key only enters keyboard navigation, Return presses Join
        # (Cancel would make the joiner leave, and no ready would come).
        check(joiner.wait_status("prompt Join Netplay Game", step()),
              f"the joiner shows the join prompt:\n{joiner.log()}")
        press_keys(servers[1].display, joiner, step(), "Shift_L", "Return")
        check(wait_steady(joiner, step(), lambda shown: "prompt" not in shown),
              f"Return on Join closes the prompt:\n{joiner.log()}")
        check(host.wait_for("[NET] player 2 is ready", step()), f"the joiner's Ready reaches the host:\n{host.log()}")
        # Start is enabled by the first UI frames after the ready. The host
        # clicks it: from the disabled Host button the keyboard's way there
        # passes the public name's field, whose place in the walk depends on
        # which controls are enabled at the time.
        press_keys(servers[0].display, host, step(), "Shift_L")
        check(wait_steady(host, step()), f"the host's UI draws on after the ready:\n{host.log()}")
        wid = window_id(servers[0].display)
        xdotool(servers[0].display, "mousemove", "--window", wid, *map(str, LOBBY_START_AT), "click", "1")
        started = host.wait_for("[NET] starting with 2 players, input delay ", step())
        check(started, f"Start begins the session on the host:\n{host.log()}\n--- joiner:\n{joiner.log()}")
        check(host.wait_for("[NET] player 1 of 2, input delay ", step()), f"the host plays:\n{host.log()}")
        delay = started.split("input delay ")[1].split()[0]
        check(joiner.wait_for(f"[NET] player 2 of 2, input delay {delay}", step()),
              f"the joiner plays with the host's delay {delay}:\n{joiner.log()}")
        results = [(name, *run.finish(step())[::2]) for name, run in (("host", host), ("joiner", joiner))]
    except Failure:
        if len(servers) == 2:
            leave_pictures(("netplay_lobby_host", servers[0].display), ("netplay_lobby_joiner", servers[1].display))
        raise
    finally:
        for run in runs:
            run.kill()
        for x in servers:
            x.close()
        joiner_box.close()
    for name, code, err in results:
        check_normal_end(code, err, f"the {name}")
        check(not any("the games differ" in l for l in err.splitlines()), f"the two games stay in step:\n{err}")


# The synthetic game clears to this blue, which covers most of its picture;
# neither the launcher nor a black window has it.
GAME_BLUE = (0x66, 0x8A, 0xCF)


def seconds_to_game_picture(display, proc, deadline):
    """From now (the game's start) until the window first shows the game's
    picture, most of a grid of its pixels the game's blue; timed by the
    window reader at the read that saw it. None when the time is up or the
    program ends first."""
    grab = os.environ.get("ZVK_WINDOW_GRAB")
    check(grab is not None, "ZVK_WINDOW_GRAB names the window reader")
    colour = "%02X%02X%02X" % GAME_BLUE
    began = time.monotonic()
    while time.monotonic() < deadline and proc.poll() is None:
        wid = window_id(display)
        if wid is None:
            time.sleep(0.1)
            continue
        # A short watch at a time, so that an ended program or a window SDL
        # replaced is noticed between them. Both clocks are the monotonic one.
        watched = subprocess.run([grab, wid, "--until", colour, "2"], env=dict(os.environ, DISPLAY=display),
                                 capture_output=True, text=True, timeout=STEP_TIMEOUT)
        if watched.returncode == 0:
            return float(watched.stdout.split()[0]) - began
    return None


def report(text):
    print(f"{text} (load {os.getloadavg()[0]:.1f})", flush=True)


def check_closed_normally(box, code, err):
    check_normal_end(code, err)
    check(not os.path.exists(os.path.join(box.wd, "crash_log.txt")), f"no crash report is written:\n{err}")
    check(QUIT_PROMPT_LINE not in err.splitlines(), "nobody is asked")


def start_from_launcher_case(start, how):
    """The game started from the launcher (a stored ROM, the first run's
    settings) the way `start` does it: the window shows the game's picture
    soon after the game starts. The time is reported, not judged: a loaded
    machine takes its own; SIGTERM then ends the run."""
    def case(box):
        store_rom(box)
        x = XServer(1280, 720)
        try:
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
        finally:
            x.close()
        check(seen != "launcher", f"the window shows the launcher (launcher_start.actual.png):\n{err}")
        check(seen != "start", f"{how} starts the game:\n{err}")
        check(seen is not None, f"the window shows the game's picture after {how}:\n{err}")
        report(f"first picture {seen:.2f} s after the game's start ({how})")
        check_closed_normally(box, code, err)
    return case


def press_start_game(display, program):
    # The first key only enters keyboard navigation, on "Start Game".
    press_keys(display, program, step(), "Down", "Return")


def click_start_game(display, program):
    # "Start Game" sits in the middle of the window, 49% of its height down;
    # the pointer's move and the click reach the UI in this order.
    fields = window_info(display)
    check(fields, "the window is there to be clicked")
    width, height = int(fields["Width"]), int(fields["Height"])
    xdotool(display, "mousemove", "--window", fields["id"], str(width // 2), str(height * 49 // 100), "click", "1")


def end_while_playing_case(end, how, said):
    """The game plays (its picture on the screen) and is ended from outside
    the way `end` does it: the program says why and the run ends as a close
    does, without asking. The game would play for hours by itself; the time
    to the end is reported."""
    def case(box):
        x = XServer(1280, 720)
        try:
            def drive(proc):
                if not proc.wait_status("game frames 1", step()):
                    return None
                end(x.display, proc)
                sent = time.monotonic()
                return time.monotonic() - sent if ended_by(proc, step()) else None
            (code, _, err, took), _ = boot_run(box, x.display, during=drive,
                                               env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
        finally:
            x.close()
        check(took is not None, f"{how} ends the playing game:\n{err}")
        report(f"ended {took:.2f} s after {how}")
        check(f"[ZVK] {said}: closing" in err.splitlines(), f"the program says it closes because {said}:\n{err}")
        check_closed_normally(box, code, err)
    return case


def destroy_window(display, proc):
    wid = window_id(display)
    check(wid is not None, "the window is there to be destroyed")
    xdotool(display, "windowclose", wid, check=False)


class Relay:
    """The test kit's stand-in for netem between a joiner and its host on
    loopback: every datagram either way is dropped, delayed (a spread of
    delays, so that some overtake others) or sent twice by chance, from a
    seed of its own. The joiner joins the relay's port."""

    def __init__(self, host_port, loss, delay=(0.005, 0.040), twice=0.05, seed=88):
        import heapq
        import random
        import select
        self._heapq, self._select, self._random = heapq, select, random.Random(seed)
        self.loss, self.delay, self.twice = loss, delay, twice
        self.host = ("127.0.0.1", host_port)
        self.front = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.front.bind(("127.0.0.1", 0))
        self.port = self.front.getsockname()[1]
        self.back = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.back.bind(("127.0.0.1", 0))
        self.joiner, self.queue, self.order = None, [], 0
        self.counts = {"passed": 0, "dropped": 0, "twice": 0}
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _schedule(self, out, data, to):
        if self._random.random() < self.loss:
            self.counts["dropped"] += 1
            return
        copies = 2 if self._random.random() < self.twice else 1
        self.counts["twice" if copies == 2 else "passed"] += 1
        for _ in range(copies):
            self.order += 1
            self._heapq.heappush(self.queue, (time.monotonic() + self._random.uniform(*self.delay), self.order,
                                              out, data, to))

    def _run(self):
        while not self.stopping:
            wait = max(0.0, min(0.01, self.queue[0][0] - time.monotonic())) if self.queue else 0.01
            ready, _, _ = self._select.select([self.front, self.back], [], [], wait)
            for sock in ready:
                try:
                    data, source = sock.recvfrom(2048)
                except OSError:  # an ICMP report of a port that closed
                    continue
                if sock is self.front:
                    self.joiner = source
                    self._schedule(self.back, data, self.host)
                elif self.joiner is not None:
                    self._schedule(self.front, data, self.joiner)
            while self.queue and self.queue[0][0] <= time.monotonic():
                _, _, out, data, to = self._heapq.heappop(self.queue)
                try:
                    out.sendto(data, to)
                except OSError:
                    pass

    def close(self):
        self.stopping = True
        self.thread.join(5)
        self.front.close()
        self.back.close()


def netplay_run(box, value, **extra):
    """A program booted with KORVANE_NETPLAY on a display of its own (its
    `x`, closed by the caller)."""
    x = XServer(1280, 720)
    box.write_rom("synthetic.z64")
    run = box.start("--rom", "synthetic.z64", "--boot", env=box.env(x.display, KORVANE_NETPLAY=value, **extra))
    run.x = x
    return run


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def netplay_through(box, joiner_port=None, during=None, host_extra=None, in_step=True, no_drops=True, third=None,
                    frames=GAME_FRAMES):
    """A host on a free port and a joiner (to joiner_port, a relay's, when
    given) from the environment, each with a data folder and a display of its
    own; `during`(host, joiner) runs while both play. With `third`(host,
    port) the host waits for three players, and `third` brings in the second
    before the joiner starts. Both programs must end normally, in one
    session, in step unless told otherwise, after `frames` game frames; gives
    both logs."""
    port = free_udp_port()
    joiner_box = Sandbox(box.zvk, box.rom_writer)
    players = 3 if third else 2
    more = {"KORVANE_NETPLAYERS": str(players)} if third else {}
    length = {"ZVK_SYNTHETIC_FRAMES": str(frames)} if frames != GAME_FRAMES else {}
    runs = []
    try:
        # The host plays as many sweeps more as the input delay: the inputs
        # for its last one leave the joiner only in the joiner's last sweep,
        # so the joiner has played every sweep before the host can end and
        # leave. With equal games the host, up to the delay ahead, may leave
        # while the joiner is still in its last sweeps, and the joiner rightly
        # reports playing on alone.
        host = netplay_run(box, f"host:{port}", ZVK_SYNTHETIC_FRAMES=str(frames + INPUT_DELAY),
                           **more, **(host_extra or {}))
        runs.append(host)
        check(host.wait_for(f"[NET] hosting for {players} players", step()), f"the host hosts:\n{host.log()}")
        if third:
            third(host, port)
        joiner = netplay_run(joiner_box, f"join:127.0.0.1:{joiner_port(port) if joiner_port else port}", **length)
        runs.append(joiner)
        if during:
            during(host, joiner)
        results = [(name, *run.finish(step())[::2]) for name, run in (("host", host), ("joiner", joiner))]
    finally:
        for run in runs:
            run.kill()
            run.x.close()
        joiner_box.close()
    for name, code, err in results:
        check_normal_end(code, err, f"the {name}")
        drops = ("was lost", "playing on alone", "stopped answering")
        for failure in ("the games differ",) * in_step + drops * no_drops:
            check(not any(failure in l for l in err.splitlines()), f"the {name} never logs '{failure}':\n{err}")
    host_err, joiner_err = results[0][2], results[1][2]
    check(f"[NET] all {players} players in: started" in host_err.splitlines(), f"the host starts:\n{host_err}")
    check(f"[NET] player {players} of {players}, input delay 3" in joiner_err.splitlines(),
          f"the joiner plays:\n{joiner_err}")
    return host_err, joiner_err


def case_netplay_picture(box):
    """In a session each window shows the game's picture (every VI presents
    the newest frame again rather than following the VI registers); a
    signal then ends both players' programs normally."""
    port = free_udp_port()
    joiner_box = Sandbox(box.zvk, box.rom_writer)
    runs, shown = [], {}
    try:
        host = netplay_run(box, f"host:{port}", ZVK_SYNTHETIC_FRAMES=PLAYS_ON)
        runs.append(host)
        check(host.wait_for("[NET] hosting for 2 players", step()), f"the host hosts:\n{host.log()}")
        joiner = netplay_run(joiner_box, f"join:127.0.0.1:{port}", ZVK_SYNTHETIC_FRAMES=PLAYS_ON)
        runs.append(joiner)
        for name, run in (("host", host), ("joiner", joiner)):
            shown[name] = seconds_to_game_picture(run.x.display, run, step()) is not None
        for run in runs:
            run.send_signal(signal.SIGTERM)
        results = [(name, *run.finish(step())[::2]) for name, run in (("host", host), ("joiner", joiner))]
    finally:
        for run in runs:
            run.kill()
            run.x.close()
        joiner_box.close()
    for name, code, err in results:
        check(shown[name], f"the {name}'s window shows the game's picture during the session:\n{err}")
        check_normal_end(code, err, f"the {name}")
    check("[NET] all 2 players in: started" in results[0][2].splitlines(), f"the host starts:\n{results[0][2]}")


def case_netplay_relay_loss(box):
    """An environment start through the relay at 20 % loss each way, with
    delays, overtaking and doubles: the Start gets through, both play the
    game together to its end, each with the other's inputs."""
    relay = []
    try:
        netplay_through(box, joiner_port=lambda port: relay.append(Relay(port, loss=0.2)) or relay[0].port)
    finally:
        for r in relay:
            r.close()
    check(relay[0].counts["dropped"] > 0, f"the relay lost datagrams: {relay[0].counts}")
    print(f"relay: {relay[0].counts}", file=sys.stderr)


class PongsHeldBack(Relay):
    """The relay delaying each datagram by 0.1 to 0.3 s and losing none,
    that also holds back the joiner's pongs until `release` is set: the
    joiner gets a seat, and cannot confirm it. `seated` is set once the host's
    answer gives it one."""

    def __init__(self, host_port):
        self.release, self.seated = threading.Event(), threading.Event()
        super().__init__(host_port, loss=0.0, delay=(0.1, 0.3), twice=0.0)

    def _schedule(self, out, data, to):
        kind = struct.unpack_from("<I", data, 4)[0] if len(data) == 544 else None
        if out is self.back and kind == 6 and not self.release.is_set():
            self.counts["dropped"] += 1
            return
        if out is self.front and kind == 2 and struct.unpack_from("<I", data, 512)[0] != 0:
            self.seated.set()
        super()._schedule(out, data, to)


def case_netplay_one_seat_two_joiners(box):
    """A host for two and two joiners from the environment for its one
    seat: the first through a relay that delays it and holds back its pongs,
    so that it has a seat it cannot confirm; the second on plain loopback,
    started once the first has a seat. The second plays with the host; the
    first is told its seat went (never that the host stopped answering) and
    plays on alone; all three end normally."""
    port = free_udp_port()
    boxes = [Sandbox(box.zvk, box.rom_writer) for _ in range(2)]
    runs, relay = {}, None
    try:
        runs["host"] = netplay_run(box, f"host:{port}", ZVK_SYNTHETIC_FRAMES=str(GAME_FRAMES + INPUT_DELAY))
        check(runs["host"].wait_for("[NET] hosting for 2 players", step()), f"the host hosts:\n{runs['host'].log()}")
        relay = PongsHeldBack(port)
        runs["slow"] = netplay_run(boxes[0], f"join:127.0.0.1:{relay.port}")
        check(relay.seated.wait(STEP_TIMEOUT), f"the slow joiner gets a seat:\n{runs['slow'].log()}")
        runs["fast"] = netplay_run(boxes[1], f"join:127.0.0.1:{port}")
        check(runs["host"].wait_for("[NET] player 2 connected", step()),
              f"the fast joiner is in:\n{runs['host'].log()}\n--- fast:\n{runs['fast'].log()}")
        relay.release.set()
        results = {name: run.finish(step())[::2] for name, run in runs.items()}
    finally:
        for run in runs.values():
            run.kill()
            run.x.close()
        if relay:
            relay.close()
        for b in boxes:
            b.close()
    for name, (code, err) in results.items():
        check_normal_end(code, err, f"the {name} one")
        check("[NET] The host stopped answering." not in err.splitlines(), f"the {name} one is never told the "
              f"host stopped answering:\n{err}")
    check("[NET] all 2 players in: started" in results["host"][1].splitlines(),
          f"the host starts:\n{results['host'][1]}")
    check("[NET] player 2 of 2, input delay 3" in results["fast"][1].splitlines(),
          f"the fast joiner plays:\n{results['fast'][1]}")
    seat_went = "[NET] The host gave your seat away before it heard back from you, and has no other free."
    check(seat_went in results["slow"][1].splitlines(), f"the slow joiner is told its seat went:\n{results['slow'][1]}")
    print(f"relay: {relay.counts}", file=sys.stderr)


def case_netplay_flood(box):
    """A stranger's socket floods the host with 10,000 junk datagrams a
    second (wrong sizes, the magic with random fields, join requests of
    made-up builds) from before a second program starts until it is in: it
    gets in through the flood (the time is reported), and both end
    normally."""
    import random
    rng = random.Random(88)
    stop, flooding = threading.Event(), threading.Event()
    joined = {}

    def flood(port):
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        junk = []
        for n in range(64):
            body = bytearray(rng.randbytes(544))
            if n % 4:
                body[0:4] = b"KRVN"
                body[4:8] = struct.pack("<I", 1 if n % 2 else rng.randrange(13))
            junk.append(bytes(body) if n % 8 else bytes(body[:rng.randrange(1, 544)]))
        sent, at = 0, time.monotonic()
        # A safety net: the case stops the flood once the joiner is in.
        end = at + STEP_TIMEOUT
        while not stop.is_set() and time.monotonic() < end:
            for k in range(100):
                try:
                    stranger.sendto(junk[(sent + k) % len(junk)], ("127.0.0.1", port))
                except OSError:
                    pass
            sent += 100
            flooding.set()
            at += 0.01
            time.sleep(max(0.0, at - time.monotonic()))
        stranger.close()
        joined["sent"] = sent

    def during(host, joiner):
        started = time.monotonic()
        line = joiner.wait_for("[NET] player 2 of 2, input delay", step())
        joined["seconds"] = time.monotonic() - started
        still = not stop.is_set() and threads[0].is_alive()
        stop.set()
        print(f"joined {joined['seconds']:.1f} s after the joiner's start", file=sys.stderr)
        check(line, f"the joiner gets in through the flood:\n{joiner.log()}\n--- host:\n{host.log()}")
        check(still, "the flood lasted until the joiner was in")

    threads = []

    def joiner_port(port):
        threads.append(threading.Thread(target=flood, args=(port,), daemon=True))
        threads[0].start()
        check(flooding.wait(30), "the flood is on before the joiner starts")
        return port

    try:
        netplay_through(box, joiner_port=joiner_port, during=during)
    finally:
        stop.set()
        for t in threads:
            t.join(30)
    print(f"{joined.get('sent', 0)} junk datagrams sent", file=sys.stderr)


def case_netplay_far_inputs(box):
    """A third player that plays by hand and floods: with every round it
    also writes other values over the sweeps it sent and for sweeps 256 and
    10,000 outside the host's window, ahead and behind, through 30 s of game
    frames. The host and the joiner play one game to its end (no "the games
    differ"), and all three end normally."""
    peer_log = os.path.join(box.root, "flooding-peer.log")
    peers = []

    def third(host, port):
        with open(peer_log, "w") as log:
            peers.append(subprocess.Popen([os.environ["ZVK_FLOODING_PEER"], str(port)], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=log))
        check(host.wait_for("[NET] player 2 connected", step()), f"the flooding peer is in:\n{host.log()}")

    try:
        host_err, joiner_err = netplay_through(box, third=third, frames=30 * 60)
        code = peers[0].wait(STEP_TIMEOUT)
    finally:
        for peer in peers:
            if peer.poll() is None:
                peer.kill()
                peer.wait()
    said = read_text(peer_log) or ""
    check(code == 0 and "[PEER] player 2 of 3, input delay 3" in said.splitlines(),
          f"the flooding peer plays to the host's end (exit {code}):\n{said}")
    check(any(l.startswith("[PEER] the host left") for l in said.splitlines()), f"the host ends it:\n{said}")
    print(said, file=sys.stderr)


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def write_folder_mod(mods, folder, mod_id, options):
    os.makedirs(os.path.join(mods, folder), exist_ok=True)
    with open(os.path.join(mods, folder, "mod.json"), "w") as f:
        json.dump({"game_id": "zvk", "id": mod_id, "display_name": folder.title(), "version": "1.0.0",
                   "authors": ["Ann"], "minimum_runtime_version": "0.1.0", "config_schema": {"options": options}}, f)


def configure_first_mod(box, keys, saved, look=lambda seen, when: None):
    """From the launcher along the tab bar to Mods, into the list, over the
    enable toggle to Configure, then the keys on the mod's page; ends the
    run with SIGTERM once the mod's settings file `saved` is there.
    `look`(seen, when) looks at the data folder "before" the walk and
    "after" it. Gives (exit code, stdout, stderr, seen); seen["saved"]
    holds the file's text."""
    x = XServer(1280, 720)
    try:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not seen["launcher"]:
                return seen
            look(seen, "before")
            walk_settings_tabs(x.display, proc, "mods")
            press_keys(x.display, proc, step(), "Down", "Right", "Right", "Return", *keys)
            wait_until(lambda: read_text(saved) is not None, proc, step())
            seen["saved"] = read_text(saved)
            look(seen, "after")
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            return seen
        return box.run(display=x.display, during=drive)
    finally:
        x.close()


def case_mod_id_path(box):
    """A mod whose id is "../general" would name general.json as its
    settings file. It is refused when the mods are opened, with one line;
    Configure on the first listed mod (Lantern, given options here) and
    Escape write that mod's own settings file, and general.json stays as the
    start left it."""
    settings_box(box)
    mods = os.path.join(box.data, "mods")
    options = [{"id": "bright", "name": "Bright", "type": "Bool", "default": True}]
    for folder, mod_id in (("lantern", "lantern"), ("evil", "../general")):
        write_folder_mod(mods, folder, mod_id, options)
    general = os.path.join(box.data, "general.json")
    lantern = os.path.join(box.data, "mod_config", "lantern.json")
    _, out, err, seen = configure_first_mod(box, ["Escape"], lantern,
                                            lambda seen, when: seen.update({f"general_{when}": read_text(general)}))
    seen["lantern"] = seen.get("saved")
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    # One line at each scan of the mods folder (the start, and the menu's).
    refusal = (f"Error opening mod {os.path.join(mods, 'evil')}: Mod's mod.json has an invalid schema "
               "(id \"../general\" is not a plain file name)")
    refusals = [l for l in lines(out) if l.startswith("Error opening mod ")]
    check(refusals and all(l == refusal for l in refusals), f"a line refuses the mod at each scan, not {refusals}")
    check(seen.get("lantern") and '"mod_id": "lantern"' in seen["lantern"],
          f"Configure and Escape saved Lantern's own settings, not {seen.get('lantern')}:\n{err}")
    check(seen.get("general_before") is not None and seen.get("general_after") == seen.get("general_before"),
          f"general.json is what the start left:\n{seen.get('general_before')}\nnow:\n{seen.get('general_after')}")


def case_mod_settings_keys(box):
    """A folder mod with one Number option, then one with one String option,
    as the first listed mod: Configure, Down from Back onto the option, and
    Escape, which closes the mod's page while its key is still on its way up
    from the option. The page saves the mod's settings, and the program goes
    on to a normal end."""
    settings_box(box)
    mods = os.path.join(box.data, "mods")
    kinds = {"number": {"id": "speed", "name": "Speed", "type": "Number", "min": 0, "max": 10, "step": 1,
                        "default": 5},
             "text": {"id": "tag", "name": "Tag", "type": "String", "default": "x"}}
    for mod_id, option in kinds.items():
        for other in kinds:
            shutil.rmtree(os.path.join(mods, other), ignore_errors=True)
        write_folder_mod(mods, mod_id, mod_id, [option])
        saved = os.path.join(box.data, "mod_config", mod_id + ".json")
        code, _, err, seen = configure_first_mod(box, ["Down", "Escape"], saved)
        check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
        check(seen.get("saved") is not None, f"Escape on {mod_id}'s page saved its settings:\n{err}")
        check_normal_end(code, err, f"the run with {mod_id}'s page")


# What the program reads from its data folder when it starts and boots the
# game. Controller Pak files are read only when the game opens a pak, which
# the synthetic game never does; the markers beside them are only looked for.
START_FILES = ["general.json", "graphics.json", "sound.json", "enhancements.json", "unlocks.json", "cheats.json",
               "controls.json", "mods.json", os.path.join("saves", "zvk.n64.us.1.0.bin")]
# How each kind of thing in a file's place is made, and the words naming it.
NOT_FILES = {"folder": (os.makedirs, "a folder"), "fifo": (os.mkfifo, "a named pipe")}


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
        x = XServer(1280, 720)
        try:
            code, out, err, _ = box.run("--rom", "synthetic.z64", "--boot", display=x.display)
        finally:
            x.close()
        said = lines(out) + lines(err)
        for name in START_FILES:
            # The path itself, not its backup's or temporary file's.
            naming = re.compile(re.escape(os.path.join(data, name)) + r"(?![\w.~-])")
            refusals = [l for l in said if naming.search(l) and words in l]
            check(len(refusals) == 1, f"{name} as {words}: one line refuses it, not {refusals}:\n{err}")
        check_closed_normally(box, code, err)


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


# The message's first two lines, which name the case's temporary folder, in
# the window on a 1280x720 display.
NOT_SAVED_PATH_LINES = (375, 280, 780, 310)


def case_not_saved_at_start(box):
    """A folder where controls.json belongs: the message that it could not
    be written, raised before the first frame, stands over the launcher in
    the first steady picture, its long path wrapped inside the box
    (not_saved_at_start.png); the launcher hears no key while it stands, and
    Return answers its focused OK, the launcher alone standing after."""
    store_rom(box)
    os.makedirs(os.path.join(box.seed_data(), "controls.json", "in_the_way"))
    x = XServer(1280, 720)
    try:
        def drive(proc):
            # The case's own temporary folder is in the path's first two lines.
            seen = {"told": window_matches(x.display, proc, "not_saved_at_start.png", step(),
                                           skip=[NOT_SAVED_PATH_LINES])}
            if not seen["told"]:
                return seen
            press_keys(x.display, proc, step(), "Return")
            seen["answered"] = wait_steady(proc, step(), lambda shown: shown == ["launcher"])
            seen["no game"] = not game_launched(proc)
            ask_to_close(x.display, proc, step(), lambda: proc.poll() is not None)
            seen["ended"] = ended_by(proc, step())
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    finally:
        x.close()
    check(seen.get("told"), f"the first steady picture shows the message (not_saved_at_start.actual.png):\n{err}")
    check(seen.get("answered"), f"Return answers the message's OK, the launcher standing after:\n{err}")
    check(seen.get("no game", True), f"the key that answered reaches no launcher entry:\n{err}")
    check(seen.get("ended"), "the window's close button ends the program")
    check_normal_end(code, err)


def case_save_not_written(box):
    """The save can't be written (a folder stands where the file belongs):
    the player is told once, in the UI, and the game plays on; SIGTERM
    then ends the run the normal way, the message still up. Run as a
    desktop runs it, with real message boxes: none may hold the close."""
    data = box.seed_data()
    saves = os.path.join(data, "saves")
    os.makedirs(os.path.join(saves, "zvk.n64.us.1.0.bin", "in_the_way"))
    x = XServer(1280, 720)
    try:
        def drive(proc):
            if not proc.wait_status("prompt Not saved", step()):
                return None
            # Let the game write again (it saves each burst): still one message.
            proc.wait_status("game frames 60", step())
            proc.send_signal(signal.SIGTERM)
            return ended_by(proc, step()), [l for l in proc.status() if l.startswith("prompt ")]
        (code, _, err, seen), _ = boot_run(
            box, x.display, during=drive, env=box.env(x.display, ZVK_HEADLESS="0", ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
    check(seen is not None, f"the player is told the save was not written:\n{err}")
    ended, prompts = seen
    check(ended, f"SIGTERM ends the run while the message is up:\n{err}")
    check(prompts == ["prompt Not saved"], f"one message, not {prompts}")
    check("[ZVK] SIGTERM received: closing" in err.splitlines(), f"the program says why it closes:\n{err}")
    check_closed_normally(box, code, err)
    check(not any(".temp" in name for name in os.listdir(saves)), f"no temporary file is left: {os.listdir(saves)}")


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


def case_sigterm_with_a_box_up(box):
    """A box is up, shown as a desktop shows it (the game can't start: an
    enabled mod lacks the mod it depends on), when SIGTERM comes: the box
    goes, its text stays in the log, and the run ends the normal way."""
    mod = os.path.join(box.seed_data(), "mods", "needs_other")
    os.makedirs(mod)
    with open(os.path.join(mod, "mod.json"), "w") as f:
        json.dump({"game_id": "zvk", "id": "needs_other", "display_name": "Needs Other", "version": "1.0.0",
                   "minimum_runtime_version": "0.1.0", "authors": ["Korvane tests"],
                   "dependencies": ["absent_mod"]}, f)
    x = XServer(1280, 720)
    try:
        def drive(proc):
            deadline = step()
            while not children(proc.pid):
                if proc.poll() is not None or time.monotonic() >= deadline:
                    return None
                time.sleep(0.1)
            proc.send_signal(signal.SIGTERM)
            return ended_by(proc, step())
        (code, out, err, ended), _ = boot_run(box, x.display, during=drive, env=box.env(x.display, ZVK_HEADLESS="0"))
    finally:
        x.close()
    check(ended is not None, f"the box shows:\n{out}\n{err}")
    check(ended, f"SIGTERM ends the run while the box is up:\n{err}")
    check(any(l.startswith("[ZVK] message box (error): ") and "Error loading mods:" in l for l in err.splitlines()),
          f"the box's text stays in the log:\n{err}")
    check_closed_normally(box, code, err)


# What our own code pages are called in /proc/<pid>/maps: the anonymous
# pages the recompiler and the thunks are written to, and the views that
# replace patched pages of the program's own code.
OUR_CODE_NAMES = ("[anon:zvk-code]", "/memfd:zvk-code")


def mappings(pid):
    """The process's mappings: (permissions, size in bytes, the name the map
    gives them, "" for plain anonymous memory, the line)."""
    found = []
    with open(f"/proc/{pid}/maps") as f:
        for line in f:
            fields = line.split(None, 5)
            start, end = (int(v, 16) for v in fields[0].split("-"))
            found.append((fields[1], end - start, fields[5].strip() if len(fields) > 5 else "", line.rstrip()))
    return found


def maps_while_playing(box, env, ready=None):
    """Boots the game and reads the program's map once the game has drawn
    some frames, then ends the run with SIGTERM. `ready` (what it checks,
    a condition) must hold by then. Gives (the mappings, standard output,
    standard error)."""
    box.write_rom("synthetic.z64")
    def read_maps(proc):
        if not proc.wait_status("game frames 30", step()):
            return None, False
        seen = mappings(proc.pid), ready is None or ready[1]()
        proc.send_signal(signal.SIGTERM)
        ended_by(proc, step())
        return seen
    code, out, err, (seen, held) = box.run("--rom", "synthetic.z64", "--boot", env=env, during=read_maps)
    check(seen is not None, f"the game plays:\n{out}\n{err}")
    check(held, f"{ready[0] if ready else ''} once the game plays:\n{out}\n{err}")
    check_closed_normally(box, code, err)
    return seen, out, err


def case_code_mod_readme(box):
    """A newcomer follows the README's code-mod lines: its example mod (two
    functions and a static counter) built with its cross-compiler line and
    packed with its packer line, put in the mods folder; the synthetic game
    loads and runs it, and the save folder the README names appears. The
    tree under test's packer stands in for the README's path."""
    with open(README) as f:
        shown = [l.strip() for l in f.read().splitlines() if l.startswith("    ")]
    build = next((l for l in shown if l.startswith("mips-linux-gnu-gcc ")), None)
    pack = next((l for l in shown if l.split()[:1] and os.path.basename(l.split()[0]) == "zvk-pack-code-mod"), None)
    check(build is not None and pack is not None, "the README gives the line that builds a code mod and the one that "
          "packs it")
    with open(README) as f:
        text = " ".join(f.read().split())
    example = re.search(r"the example `(tests/main/mods/[a-z_]+\.c)` copied to `([a-z_]+\.c)`", text)
    folder = re.search(r"the folder `saves/([a-z_]+)` appears", text)
    check(example is not None and folder is not None, "the README names its example mod and the folder it makes")
    root = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")
    shutil.copy(os.path.join(root, example.group(1)), os.path.join(box.wd, example.group(2)))
    subprocess.run(build.split(), cwd=box.wd, check=True, timeout=STEP_TIMEOUT)
    subprocess.run([os.environ["ZVK_PACK_CODE_MOD"], *pack.split()[1:]], cwd=box.wd, check=True, timeout=STEP_TIMEOUT)
    archive = next(a for a in pack.split() if a.endswith(".zmod"))
    mods = os.path.join(box.seed_data(), "mods")
    os.makedirs(mods, exist_ok=True)
    shutil.copy(os.path.join(box.wd, archive), mods)
    made = os.path.join(box.data, "saves", folder.group(1))
    x = XServer(1280, 720)
    try:
        env = box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON)
        _, out, err = maps_while_playing(box, env, ready=(f"the mod's code ran: {made} is made",
                                                          lambda: os.path.isdir(made)))
    finally:
        x.close()
    check(f"Loading mod {archive[:-len('.zmod')]}" in out.splitlines(), f"the mod is loaded:\n{out}\n{err}")


def case_code_mod_maps(box):
    """A code mod built by the cross compiler (it stands in for the game's
    osSetTimer and moves the saves to a file of its own) is loaded, placed,
    recompiled and linked, and its code runs: its save folder appears. While
    the game plays no mapping of ours is writable and executable: neither
    our named code pages nor the views over the patched program code, nor
    any file's pages. The one such mapping the software Vulkan driver makes
    for its shader compiler (plain anonymous memory on a thread of its own,
    which is not ours to change) is told apart by a run of the same game
    without the mod: every plain anonymous writable and executable mapping
    of the mod's run must have its like in that run."""
    x = XServer(1280, 720)
    try:
        env = box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON)
        plain, _, _ = maps_while_playing(box, env)
        mods = os.path.join(box.seed_data(), "mods")
        os.makedirs(mods, exist_ok=True)
        shutil.copy(os.environ["ZVK_CODE_MOD"], os.path.join(mods, "save_switch.zmod"))
        with open(mods_json(box), "w") as f:
            json.dump({"enabled_mods": ["save_switch"], "mod_order": ["save_switch"], "latest_game_mode": ""}, f)
        switched = os.path.join(box.data, "saves", "save_switch")
        modded, out, err = maps_while_playing(
            box, env, ready=("the mod's code ran: its save folder is made", lambda: os.path.isdir(switched)))
    finally:
        x.close()
    check("Loading mod save_switch" in out.splitlines(), f"the mod is loaded:\n{out}\n{err}")
    check(any(any(n in name for n in OUR_CODE_NAMES) for _, _, name, _ in modded),
          "the map shows our code pages:\n" + "\n".join(l for _, _, _, l in modded))
    plain_sizes = sorted(size for perms, size, name, _ in plain if perms.startswith("rwx") and not name)
    ours, unexplained = [], []
    for perms, size, name, line in modded:
        if not perms.startswith("rwx"):
            continue
        if name:
            ours.append(line)  # named: our code, a file's pages, a heap or a stack
        elif size in plain_sizes:
            plain_sizes.remove(size)
        else:
            unexplained.append(line)
    check(not ours, "writable and executable pages that are not the driver's:\n" + "\n".join(ours))
    check(not unexplained, "writable and executable anonymous pages beyond the driver's (a run without the mod "
          f"has {sorted(s for p, s, n, _ in plain if p.startswith('rwx') and not n)} bytes):\n" + "\n".join(unexplained))
    report(f"writable and executable mappings with the mod: {[l for p, _, _, l in modded if p.startswith('rwx')]}")


def case_code_mod_trap(box):
    """A code mod built with the cross compiler's defaults divides by zero in
    its stand-in for the game's osSetTimer. The guard gcc puts after the
    division stops the game as a fault in game memory does: one line names
    the mod, the function, the trap's address and its code, the run exits 1,
    and no crash report is written."""
    x = XServer(1280, 720)
    try:
        env = box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON)
        mods = os.path.join(box.seed_data(), "mods")
        os.makedirs(mods, exist_ok=True)
        shutil.copy(os.environ["ZVK_TRAP_MOD"], os.path.join(mods, "divide_trap.zmod"))
        with open(mods_json(box), "w") as f:
            json.dump({"enabled_mods": ["divide_trap"], "mod_order": ["divide_trap"], "latest_game_mode": ""}, f)
        box.write_rom("synthetic.z64")
        code, out, err, _ = box.run("--rom", "synthetic.z64", "--boot", env=env)
    finally:
        x.close()
    check("Loading mod divide_trap" in out.splitlines(), f"the mod is loaded:\n{out}\n{err}")
    trap = re.compile(r"\[ZVK\] Game trap: mod divide_trap, function mod_set_timer at 0x[0-9A-F]{8}, "
                      r"trap code 7 \(division by zero\)")
    traps = [l for l in err.splitlines() if l.startswith("[ZVK] Game trap")]
    check(len(traps) == 1 and trap.fullmatch(traps[0]),
          f"one trap line names the mod, the function, the address and the code:\n{err}")
    check(code == 1, f"the run exits {code}, not 1:\n{err}")
    check(not os.path.exists(os.path.join(box.wd, "crash_log.txt")), f"no crash report is written:\n{err}")


def png_file(width, height, pixel):
    """An 8-bit RGB PNG whose pixel (x, y) is pixel(x, y)."""
    raw = b"".join(b"\x00" + bytes(c for x in range(width) for c in pixel(x, y)) for y in range(height))

    def chunk(kind, body):
        return struct.pack(">I", len(body)) + kind + body + struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 2, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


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


# The two packs' pictures: violet and white bands across, green and black
# bands down.
def violet_bands(x, y):
    return (0x90, 0x30, 0xD0) if (y // 8) % 2 == 0 else (0xF0, 0xF0, 0xF0)


def green_bands(x, y):
    return (0x20, 0xC0, 0x40) if (x // 8) % 2 == 0 else (0x10, 0x10, 0x10)


def case_texture_pack(box):
    """A texture pack reaches the game as a player installs it: "Install
    Mods" in the Mods tab (the same install a file dropped on the window
    runs; the file dialog answers from its script) installs violet.tpz, a
    pack with a manifest of its own that is not enabled by default; the
    details panel's toggle enables it by keyboard, and the game, started
    from the launcher, draws its rectangle with the pack's picture. F1
    opens the settings during play on the Mods tab, where the toggle
    disables the pack again: once Escape has closed them the game's own
    texture shows. A second start finds a second pack, green.tpz (no manifest),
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
    x = XServer(1280, 720)
    try:
        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not (seen["launcher"] and walk_settings_tabs(x.display, proc, "mods")):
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
            seen["violet"] = window_matches(x.display, proc, "program_pack_violet.png", step(), ready="game frames 30")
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
            seen["own"] = window_matches(x.display, proc, "program_game.png", step(), ready="game frames")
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
        with open(mods_json(box), "w") as f:
            json.dump({"enabled_mods": ["violet", "green"], "mod_order": ["violet", "green"],
                       "latest_game_mode": ""}, f)

        def later_wins(proc):
            return (window_matches(x.display, proc, "program_pack_green.png", step(), ready="game frames 30"),
                    quit_game(x.display, proc, step()))
        code, out, err, (green, ended) = box.run(
            display=x.display, during=later_wins,
            env=box.env(x.display, KORVANE_AUTOSTART="", ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
    check("Loading mod violet" in out.splitlines() and "Loading mod green" in out.splitlines(),
          f"both packs load with the game:\n{out}")
    check(green, f"the later pack's picture wins (program_pack_green.actual.png):\n{err}")
    check(ended, f"the quit prompt's Quit ends the game:\n{err}")
    check_normal_end(code, err)


def zip_mod(path, mod_id, version="1.0.0"):
    """A .zmod archive holding only its manifest."""
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("mod.json", json.dumps({"game_id": "zvk", "id": mod_id, "display_name": mod_id.title(),
                                           "version": version, "authors": ["Ann"],
                                           "minimum_runtime_version": "0.1.0"}))
    return path


def folder_hashes(folder):
    """Every file below the folder (relative name) with the hash of its bytes."""
    out = {}
    for top, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(top, name)
            with open(path, "rb") as f:
                out[os.path.relpath(path, folder)] = hashlib.sha256(f.read()).hexdigest()
    return out


def case_mods_folder_player_files(box):
    """A mods folder holding, beside real mods, files of the player's own
    with the names an installer might leave: x.zmod.old (an older x, the
    player's backup), mymod.zmod.old, notes.new, readme.txt and its .old.
    A start, "Install Mods" with a new mod (the dialog answers from its
    script) and the Refresh button beside it leave every one of them, and
    every mod, byte for byte; the new mod is installed and listed."""
    store_rom(box)
    mods = os.path.join(box.seed_data(), "mods")
    os.makedirs(mods)
    zip_mod(os.path.join(mods, "x.zmod"), "x", "2.0.0")
    zip_mod(os.path.join(mods, "x.zmod.old"), "x", "1.0.0")
    zip_mod(os.path.join(mods, "mymod.zmod"), "mymod")
    shutil.copyfile(os.path.join(mods, "mymod.zmod"), os.path.join(mods, "mymod.zmod.old"))
    for name, text in (("notes.new", "my notes"), ("readme.txt", "read me"), ("readme.txt.old", "read me, before")):
        with open(os.path.join(mods, name), "w") as f:
            f.write(text)
    before = folder_hashes(mods)
    packs = os.path.join(box.root, "packs")
    os.makedirs(packs)
    fresh = zip_mod(os.path.join(packs, "fresh.zmod"), "fresh")
    script = os.path.join(box.root, "dialog.txt")
    with open(script, "w") as f:
        f.write(fresh + "\n")
    installed = os.path.join(mods, "fresh.zmod")
    x = XServer(1280, 720)
    try:
        def scans(proc):
            return sum(1 for l in proc.output().splitlines() if l == "Opening mod mymod")

        def drive(proc):
            seen = {"launcher": launcher_shown(x, proc, step())}
            if not (seen["launcher"] and walk_settings_tabs(x.display, proc, "mods")):
                return seen
            seen["started"] = folder_hashes(mods)
            # From the tab bar down into the list of two (mymod and x), past
            # it to "Install Mods" below; the dialog's answer is installed at
            # once and the list scanned again.
            press_keys(x.display, proc, step(), "Down", "Down", "Down", "Return")
            seen["installed"] = wait_until(lambda: os.path.isfile(installed) and scans(proc) >= 2, proc, step())
            if not seen["installed"]:
                return seen
            # The focus stays on "Install Mods": right to Refresh.
            press_keys(x.display, proc, step(), "Right", "Return")
            seen["refreshed"] = wait_until(lambda: scans(proc) >= 3, proc, step())
            seen["after"] = folder_hashes(mods)
            if proc.poll() is None:
                proc.send_signal(signal.SIGTERM)
            return seen
        code, out, err, seen = box.run(display=x.display, during=drive,
                                       env=box.env(x.display, ZVK_DIALOG_SCRIPT=script))
    finally:
        x.close()
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    check(seen.get("started") == before, f"the start leaves the mods folder as it was:\n{before}\nnow:\n{seen.get('started')}\n{out}")
    check(seen.get("installed"), f"Install Mods puts fresh.zmod in the mods folder and scans it again:\n{out}\n{err}")
    check(seen.get("refreshed"), f"Refresh scans the mods folder again:\n{out}\n{err}")
    with open(fresh, "rb") as f:
        want = dict(before, **{"fresh.zmod": hashlib.sha256(f.read()).hexdigest()})
    check(seen.get("after") == want, f"the install and the scans leave every other file as it was:\n{want}\nnow:\n{seen.get('after')}\n{out}")
    check(not any(l.startswith(("Removed ", "Restored ")) for l in lines(out)), f"no scan settles a player's file:\n{out}")
    check(not any("Error opening mod" in l and "x.zmod" in l for l in lines(out)), f"x.zmod opens at every scan:\n{out}")


def wall_quadrants(x, y):
    """The wall pack's picture, twice the wall's 32x16 image: red, green,
    blue and yellow quadrants."""
    return [(0xE0, 0x20, 0x20), (0x20, 0xE0, 0x20), (0x20, 0x20, 0xE0), (0xF0, 0xF0, 0x30)][
        (x >= 32) + 2 * (y >= 16)]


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
    with open(mods_json(box), "w") as f:
        json.dump({"enabled_mods": ["wall"], "mod_order": ["wall"], "latest_game_mode": ""}, f)
    x = XServer(1280, 720)
    try:
        def drive(proc):
            return (window_matches(x.display, proc, "program_pack_wall.png", step(), ready="game frames 30"),
                    quit_game(x.display, proc, step()))
        code, out, err, (wall, ended) = box.run(
            display=x.display, during=drive,
            env=box.env(x.display, KORVANE_AUTOSTART="", ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
    finally:
        x.close()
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


def case_texture_pack_filters_start(box):
    """The game started with a pack of 16,000 rows and 16,000 filters
    enabled, between two starts without it (the first also fills the
    drivers' caches): the first picture of each start, timed by the window
    reader from the program's start, and the ratio to the quicker start
    without go to the log. No time is judged; every start must show the game
    and end cleanly."""
    store_rom(box)
    x = XServer(1280, 720)
    seconds = {}
    try:
        def first_picture(proc):
            seen = seconds_to_game_picture(x.display, proc, step())
            proc.send_signal(signal.SIGTERM)
            return seen
        for name in ("without", "with", "without again"):
            if name == "with":
                os.makedirs(os.path.join(box.data, "mods"), exist_ok=True)
                pack = filtered_texture_pack(os.path.join(box.data, "mods", "filtered.tpz"))
                report(f"the pack is {os.path.getsize(pack)} bytes")
                with open(mods_json(box), "w") as f:
                    json.dump({"enabled_mods": ["filtered"], "mod_order": ["filtered"], "latest_game_mode": ""}, f)
            code, out, err, seen = box.run(display=x.display, during=first_picture,
                                           env=box.env(x.display, KORVANE_AUTOSTART="", ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
            check(seen is not None, f"the game's picture shows {name} the pack:\n{err}")
            check_closed_normally(box, code, err)
            seconds[name] = seen
            if name == "with":
                check("Loading mod filtered" in out.splitlines(), f"the pack loads with the game:\n{out}")
                with open(mods_json(box), "w") as f:
                    json.dump({"enabled_mods": [], "mod_order": ["filtered"], "latest_game_mode": ""}, f)
    finally:
        x.close()
    without = min(seconds["without"], seconds["without again"])
    report(f"first picture {seconds['with']:.2f} s with the pack, {without:.2f} s without: "
           f"{seconds['with'] / max(without, 0.01):.2f} times")


CASES = {
    "code_mod_trap": case_code_mod_trap,
    "code_mod_maps": case_code_mod_maps,
    "crash_report": case_crash_report,
    "crash_report_second_signal": case_crash_report_second_signal,
    "help": case_help,
    "unknown_argument": case_unknown_argument,
    "short_rom": case_short_rom,
    "empty_rom": case_empty_rom,
    "bad_msaa": case_bad_msaa,
    "boot": case_boot,
    "log_without_console": case_log_without_console,
    "data_folder": case_data_folder,
    "no_user_folder": case_no_user_folder,
    "window_2560x1400": window_case(2560, 1400, (1658, 933)),
    "window_1280x1024": window_case(1280, 1024, (1152, 648)),
    "renderer_boot": case_renderer_boot,
    "renderer_without_driver": case_renderer_without_driver,
    "netplay_usage": case_netplay_usage,
    "netplay_port_taken": case_netplay_port_taken,
    "netplay_session": case_netplay_session,
    "netplay_desync": case_netplay_desync,
    "netplay_lobby": case_netplay_lobby,
    "netplay_relay_loss": case_netplay_relay_loss,
    "netplay_one_seat_two_joiners": case_netplay_one_seat_two_joiners,
    "netplay_flood": case_netplay_flood,
    "netplay_far_inputs": case_netplay_far_inputs,
    "rom_folder": rom_refused_case(rom_folder, "a folder"),
    "rom_device": rom_refused_case(lambda box: "/dev/zero", "a device"),
    "close_before_start": case_close_before_start,
    "close_after_boot": case_close_after_boot,
    "sync_test": case_sync_test,
    "input_replay": case_input_replay,
    "steady_memory": case_steady_memory,
    "launcher": case_launcher,
    "game_frames": case_game_frames,
    "game_frames_expand": case_game_frames_expand,
    "editor_after_f1": case_editor_after_f1,
    "f1_without_developer_mode": case_f1_without_developer_mode,
    "debugger_s2d_commands": case_debugger_s2d_commands,
    "debugger_replace_s2d": case_debugger_replace_s2d,
    "settings_tabs": settings_tabs_case(),
    "settings_tabs_1024x768": settings_tabs_case((1024, 768)),
    "mods_two_copies": case_mods_two_copies,
    "menu_key_while_playing": case_menu_key_while_playing,
    "f11_keeps_window_mode": case_f11_keeps_window_mode,
    "first_click_on_a_tab": case_first_click_on_a_tab,
    "mouse_after_pad": case_mouse_after_pad,
    "controls_key_caps": case_controls_key_caps,
    "quit_icon_prompt_escape": case_quit_icon_prompt_escape,
    "not_saved_at_start": case_not_saved_at_start,
    "controls_binding_clash": case_controls_binding_clash,
    "toggle_menu_rebound_by_key": case_toggle_menu_rebound_by_key,
    "controls_scroll": case_controls_scroll,
    "graphics_last_option": case_graphics_last_option,
    "controller_walk": case_controller_walk,
    "keyboard_tab_keys": case_keyboard_tab_keys,
    "autostart": case_autostart,
    "autostart_without_rom": case_autostart_without_rom,
    "launcher_start_keys": start_from_launcher_case(press_start_game, "Down, Return on Start Game"),
    "launcher_start_click": start_from_launcher_case(click_start_game, "a click on Start Game"),
    "sigterm_while_playing": end_while_playing_case(lambda display, proc: proc.send_signal(signal.SIGTERM), "SIGTERM",
                                                    "SIGTERM received"),
    "sigint_while_playing": end_while_playing_case(lambda display, proc: proc.send_signal(signal.SIGINT), "SIGINT",
                                                   "SIGINT received"),
    "window_destroyed_while_playing": end_while_playing_case(destroy_window, "xdotool windowclose",
                                                             "the window was destroyed"),
    "mod_id_path": case_mod_id_path,
    "code_mod_readme": case_code_mod_readme,
    "wrong_golden": case_wrong_golden,
    "netplay_picture": case_netplay_picture,
    "mod_settings_keys": case_mod_settings_keys,
    "start_files_not_files": case_start_files_not_files,
    "texture_pack": case_texture_pack,
    "mods_folder_player_files": case_mods_folder_player_files,
    "background_pack": case_background_pack,
    "texture_pack_filters_start": case_texture_pack_filters_start,
    "needed_folder_unmakable": case_needed_folder_unmakable,
    "save_not_written": case_save_not_written,
    "readme_start": case_readme_start,
    "sigterm_with_a_box_up": case_sigterm_with_a_box_up,
}


# Cases that choose the data folder themselves: no assets unless they put some.
ABOUT_THE_DATA_FOLDER = {"data_folder", "no_user_folder", "needed_folder_unmakable"}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        print(__doc__ + "\ncases: " + " ".join(CASES), file=sys.stderr)
        return 2
    box = Sandbox(sys.argv[1], sys.argv[2], shipped=sys.argv[3] not in ABOUT_THE_DATA_FOLDER)
    try:
        CASES[sys.argv[3]](box)
    except Failure as f:
        print(f"FAILED {sys.argv[3]}: {f}", file=sys.stderr)
        return 1
    finally:
        box.close()
    print(f"ok {sys.argv[3]}")
    return 0


def case_netplay_blind_loop(box):
    """A stranger that never reads asks to join every 20 ms from a loopback
    address of its own, and every 0.9 s leaves and asks again with a new
    nonce, from before the joiner starts until it is in: the joiner gets the
    host's one free seat all the same (the time is reported), and both end
    normally."""
    log_path = os.path.join(box.root, "blind-loop-peer.log")
    loops, joined = [], {}

    def joiner_port(port):
        with open(log_path, "w") as log:
            loops.append(subprocess.Popen([os.environ["ZVK_BLIND_LOOP_PEER"], str(port)], stdin=subprocess.DEVNULL,
                                          stdout=subprocess.DEVNULL, stderr=log))
        end = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < end and loops[0].poll() is None:
            with open(log_path) as log:
                if "[LOOP] left and asked again" in log.read():
                    return port
            time.sleep(0.05)
        check(False, f"the stranger loops before the joiner starts: {open(log_path).read()}")

    def during(host, joiner):
        started = time.monotonic()
        line = joiner.wait_for("[NET] player 2 of 2, input delay", step())
        joined["seconds"] = time.monotonic() - started
        still = loops[0].poll() is None
        loops[0].terminate()
        print(f"joined {joined['seconds']:.1f} s after the joiner's start", file=sys.stderr)
        check(line, f"the joiner gets in beside the loop:\n{joiner.log()}\n--- host:\n{host.log()}")
        check(still, f"the loop lasted until the joiner was in: {open(log_path).read()}")

    try:
        netplay_through(box, joiner_port=joiner_port, during=during)
    finally:
        for loop in loops:
            loop.kill()
            loop.wait(30)


CASES["netplay_blind_loop"] = case_netplay_blind_loop

if __name__ == "__main__":
    sys.exit(main())
