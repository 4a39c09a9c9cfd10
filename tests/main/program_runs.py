#!/usr/bin/env python3
"""Runs the built program the way a player does and checks what it does.

Usage: program_runs.py ZVK ROM_WRITER CASE

Each case gets a fresh temporary HOME and working folder; runs that open the
window get a virtual X server of their own, sized as the case needs. Every
run is bounded by a time-out.
"""
import json
import os
import signal
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import zlib

RUN_TIMEOUT = 120  # seconds; the synthetic game itself ends in about 2.5 s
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
        deadline = time.monotonic() + 30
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


class Sandbox:
    def __init__(self, zvk, rom_writer):
        self.zvk = zvk
        self.rom_writer = rom_writer
        self.root = tempfile.mkdtemp(prefix="zvk-run-")
        self.home = os.path.join(self.root, "home")
        self.wd = os.path.join(self.root, "wd")
        os.makedirs(self.home)
        os.makedirs(self.wd)
        self.user_folder = os.path.join(self.home, ".local", "share", "zvkport")

    def env(self, display=None, **extra):
        env = {k: v for k, v in os.environ.items()
               if k.startswith(("ASAN_", "LSAN_", "UBSAN_", "PATH", "LANG", "LC_"))}
        env.update(HOME=self.home, ZVK_HEADLESS="1", SDL_AUDIODRIVER="dummy")
        if display:
            env["DISPLAY"] = display
        env.update(extra)
        return env

    def write_rom(self, name, size=None):
        args = [self.rom_writer, os.path.join(self.wd, name)]
        if size is not None:
            args += ["--bytes", str(size)]
        subprocess.run(args, check=True, timeout=30)
        return os.path.join(self.wd, name)

    def run(self, *args, display=None, stderr=subprocess.PIPE, env=None, during=None):
        proc = subprocess.Popen([self.zvk, *args], cwd=self.wd, env=env or self.env(display),
                                stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=stderr, text=True)
        seen = during(proc) if during else None
        try:
            out, err = proc.communicate(timeout=RUN_TIMEOUT)
        except subprocess.TimeoutExpired:
            proc.kill()
            out, err = proc.communicate()
            raise Failure(f"zvk {' '.join(args)} did not end within {RUN_TIMEOUT} s:\n{err}")
        return proc.returncode, out or "", err or "", seen

    def close(self):
        shutil.rmtree(self.root, ignore_errors=True)


def lines(text):
    return [l for l in text.splitlines() if l.strip()]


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
    check("general.json" in settings_files(box.user_folder), "the settings files exist after --help")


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
    check(settings_files(box.user_folder) == [], "no settings file is written before the ROM is accepted")


def case_bad_msaa(box):
    code, _, err, _ = box.run("--msaa", "8x")
    check(code == 2, f"--msaa 8x exits {code}, not 2")
    check("--msaa can't be 8x (it takes none|2x|4x)" in err.splitlines(), "the refused value and the accepted ones")
    check(lines(err)[-1] == "(--help lists them)", "the message ends with the hint to --help")


def window_size(display, deadline, program=None):
    """The program window's size as the X server has it, once it exists
    (None when the program ends first)."""
    while time.monotonic() < deadline and (program is None or program.poll() is None):
        r = subprocess.run(["xwininfo", "-display", display, "-name", "Korvane: Skarnel PC"],
                           capture_output=True, text=True)
        if r.returncode == 0:
            fields = dict(l.strip().split(":", 1) for l in r.stdout.splitlines() if ":" in l)
            w, h = fields.get("Width"), fields.get("Height")
            if w and h:
                return int(w), int(h)
        time.sleep(0.05)
    return None


def boot_run(box, display, **run_args):
    rom = box.write_rom("synthetic.z64")
    return box.run("--rom", "synthetic.z64", "--boot", display=display, **run_args), rom


def boot_on_display(box, width, height):
    """Boots on a display of its own size; gives (code, stderr, window size, ROM)."""
    x = XServer(width, height)
    try:
        (code, _, err, size), rom = boot_run(
            box, x.display, during=lambda p: window_size(x.display, time.monotonic() + RUN_TIMEOUT, p))
    finally:
        x.close()
    return code, err, size, rom


def case_boot(box):
    code, err, size, rom = boot_on_display(box, 1280, 720)
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    check(size is not None, "the window opened")
    stored = os.path.join(box.user_folder, "zvk.n64.us.1.0.z64")
    check(os.path.isfile(stored) and open(stored, "rb").read() == open(rom, "rb").read(),
          "the ROM is stored in the data folder")
    check("[ZVK] ROM loaded from synthetic.z64" in err.splitlines(), "the import is logged")
    check(not [l for l in err.splitlines() if l.startswith("Couldn't set up")], "both code views are set up")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")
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
        code, err, size, _ = boot_on_display(box, width, height)
        check(code == 0, f"the run exits {code}:\n{err}")
        check(size == expected, f"a {width}x{height} display gives a {expected} window, not {size}")
    return case


def case_renderer_boot(box):
    x = XServer(1280, 720)
    try:
        (code, out, err, _), _ = boot_run(box, x.display)
    finally:
        x.close()
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    shown = lines(out)
    for prefix in ("Device Name: ", "Device Vendor: 0x", "Driver Version: 0x"):
        check(any(l.startswith(prefix) for l in shown), f"the renderer prints its device line {prefix!r}:\n{out}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")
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
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the game runs to its normal end, not {lines(err)[-1:]}")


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
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the game runs without netplay, not {lines(err)[-1:]}")


def netplay_pair(box, **host_extra):
    """A host and a joiner, two programs with data folders of their own, meet
    on a free loopback port from the environment and both play to the end;
    gives the stderr of each."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    joiner_box = Sandbox(box.zvk, box.rom_writer)
    results = {}

    def host():
        try:
            results["host"] = netplay_boot(box, f"host:{port}", **host_extra)
        except Failure as e:
            results["host"] = (None, str(e))

    thread = threading.Thread(target=host)
    thread.start()
    try:
        joiner = netplay_boot(joiner_box, f"join:127.0.0.1:{port}")
    finally:
        thread.join(RUN_TIMEOUT + 30)
        joiner_box.close()
    for name, (code, err) in (("host", results.get("host", (None, "no result"))), ("joiner", joiner)):
        check(code == 0, f"the {name} exits {code}, not 0:\n{err}")
        check(lines(err)[-1] == "[ZVK] closed normally", f"the {name} ends normally, not {lines(err)[-1:]}")
    return results["host"][1], joiner[1]


def case_netplay_session(box):
    host_err, joiner_err = netplay_pair(box)
    check("[NET] hosting for 2 players, input delay 3" in host_err.splitlines(), f"the host hosts:\n{host_err}")
    check("[NET] all 2 players in: started" in host_err.splitlines(), f"the host starts the session:\n{host_err}")
    check("[NET] player 2 connected" in host_err.splitlines(), "the host takes the joiner in")
    check("[NET] player 2 of 2, input delay 3" in joiner_err.splitlines(), f"the joiner begins play:\n{joiner_err}")
    check(not any("the games differ" in l for l in host_err.splitlines() + joiner_err.splitlines()),
          f"the two games stay in step:\n{host_err}\n{joiner_err}")


def case_netplay_desync(box):
    """The host falsifies its state hashes from the first sweep: both games
    name the difference once, and both still play to the end."""
    host_err, joiner_err = netplay_pair(box, KORVANE_FAKE_DESYNC="0")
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
        started = time.monotonic()
        code, _, err, _ = box.run("--rom", path)
        check(code == 1, f"--rom {path} exits {code}, not 1:\n{err}")
        check(time.monotonic() - started < 30, "the refusal comes at once")
        check(f"Can't use {path}: it can't be opened." in err.splitlines(), f"the message says why:\n{err}")
        check(f"[ZVK] Refused {path}: it's {kind}, not a file" in err.splitlines(), f"the line names {kind}:\n{err}")
        check("UNHANDLED EXCEPTION" not in err, "nothing escapes the import")
        check(not os.path.exists(os.path.join(box.user_folder, "zvk.n64.us.1.0.z64")), "nothing is stored")
    return case


def rom_folder(box):
    os.makedirs(os.path.join(box.wd, "roms"))
    return "roms"


def close_window_until_end(display, program):
    """The window manager's close button, pressed every 0.2 s until the
    program ends: WM_DELETE_WINDOW to the program's window. SDL replaces its
    first window once, so a request may reach a window about to go; the next
    one reaches its successor."""
    helper = os.environ.get("ZVK_CLOSE_WINDOW")
    check(helper is not None, "ZVK_CLOSE_WINDOW names the close helper")
    deadline = time.monotonic() + RUN_TIMEOUT
    sent = 0
    while program.poll() is None and time.monotonic() < deadline:
        r = subprocess.run(["xwininfo", "-display", display, "-name", "Korvane: Skarnel PC"],
                           capture_output=True, text=True)
        ids = [w for l in r.stdout.splitlines() if "Window id:" in l for w in l.split() if w.startswith("0x")]
        if ids and subprocess.run([helper, ids[0]], env=dict(os.environ, DISPLAY=display),
                                  capture_output=True, timeout=30).returncode == 0:
            sent += 1
        time.sleep(0.2)
    return sent


def case_close_before_start(box):
    # No --boot: the launcher waits for a game that never starts.
    x = XServer(1280, 720)
    try:
        code, _, err, sent = box.run(display=x.display, during=lambda p: close_window_until_end(x.display, p))
    finally:
        x.close()
    check(sent >= 1, "a close request reached the window")
    check(code == 0, f"closing the window exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")
    check(QUIT_PROMPT_LINE not in err, "no game ran: nothing to ask")


# Logged when a prompt is asked for while the UI is not running.
QUIT_PROMPT_LINE = ("[ZVK] prompt before the UI started, taken as cancelled: Are you sure you want to quit?: "
                    "Any progress since your last save will be lost.")


def link_assets(box):
    # The UI reads its fonts and style sheet from "assets" in the working
    # folder, as beside the installed program.
    os.symlink(os.path.join(os.path.dirname(os.path.abspath(box.zvk)), "assets"), os.path.join(box.wd, "assets"))


def case_close_after_boot(box):
    """A close request while the game plays asks in the UI whether to quit;
    its "Quit" ends the run long before the game would end by itself (it is
    asked to play 60 s). The window may show late on a loaded machine, so
    close requests are sent until one lands; up to three runs are made."""
    link_assets(box)
    for attempt in range(3):
        x = XServer(1280, 720)
        try:
            def quit_while_playing(proc):
                # The game has started once its heap is set up (a line on
                # standard output); then ask to close and answer the prompt,
                # which starts on "Cancel", two to the right of "Quit".
                for line in proc.stdout:
                    if line.startswith("Initializing runtime heap"):
                        break
                deadline = time.monotonic() + 40
                while proc.poll() is None and time.monotonic() < deadline:
                    wid = window_id(x.display)
                    helper = os.environ.get("ZVK_CLOSE_WINDOW")
                    if wid is not None and helper is not None:
                        subprocess.run([helper, wid], env=dict(os.environ, DISPLAY=x.display),
                                       capture_output=True, timeout=30)
                        time.sleep(1.5)
                        if proc.poll() is not None:
                            break
                        # An earlier answer may be ending the program, its
                        # window going: the checks below judge the end.
                        xdotool(x.display, "windowfocus", "--sync", wid, check=False)
                        xdotool(x.display, "key", "--delay", "300", "Left", "Left", "Return", check=False)
                    try:
                        proc.wait(3)
                    except subprocess.TimeoutExpired:
                        pass
                return time.monotonic() < deadline
            (code, _, err, in_time), _ = boot_run(box, x.display, during=quit_while_playing,
                                                  env=box.env(x.display, ZVK_SYNTHETIC_FRAMES="3600"))
        finally:
            x.close()
        check(code == 0, f"the run exits {code}, not 0:\n{err}")
        check(lines(err)[-1] == "[ZVK] closed normally", f"the run ends normally, not {lines(err)[-1:]}")
        check(QUIT_PROMPT_LINE not in err.splitlines(), f"the prompt is asked in the UI:\n{err}")
        if in_time:
            return
    raise Failure(f"the quit prompt's Quit did not end the game in three runs:\n{err}")


def case_crash_report(box):
    # A fault from outside while the launcher waits: the report lands in the
    # working folder, the notice is logged and the run does not end cleanly.
    x = XServer(1280, 720)
    try:
        def fault_when_shown(proc):
            size = window_size(x.display, time.monotonic() + RUN_TIMEOUT, proc)
            proc.send_signal(signal.SIGSEGV)
            return size
        code, _, err, size = box.run(display=x.display, during=fault_when_shown)
    finally:
        x.close()
    check(size is not None, "the window opened")
    check(code != 0, f"the crashed run exits {code}")
    report = os.path.join(box.wd, "crash_log.txt")
    check(os.path.isfile(report), f"crash_log.txt is written:\n{err}")
    check(open(report).read().startswith("Korvane (Grael Skarnel PC) crashed.\n"), "the report begins with its title")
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
    check(frames >= 100, f"one record per frame of the game's 120: {frames}")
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
    workloads and its presents: once the game has played a while, the
    program's resident memory stays where it is. The game plays 40 s; the
    first 15 s set up shaders and targets, the rest is measured, and a run
    that outgrows the bound is ended there. The bound leaves room for the
    first presents' own set-up, which a loaded machine may reach only late."""
    bound_kib = 768 * 1024
    x = XServer(1280, 720)
    try:
        def sample_while_playing(proc):
            for line in proc.stdout:
                if line.startswith("Initializing runtime heap"):
                    break
            started = time.monotonic()
            settled = peak = None
            while proc.poll() is None:
                kib = resident_kib(proc.pid)
                if kib is not None and time.monotonic() - started >= 15:
                    settled = kib if settled is None else settled
                    peak = max(peak or kib, kib)
                    if peak - settled >= bound_kib:
                        proc.kill()
                        break
                time.sleep(0.25)
            return settled, peak
        (code, _, err, (settled, peak)), _ = boot_run(box, x.display, during=sample_while_playing,
                                                      env=box.env(x.display, ZVK_SYNTHETIC_FRAMES="2400"))
    finally:
        x.close()
    check(settled is not None, f"the game played long enough to be measured:\n{err}")
    check(peak - settled < bound_kib,
          f"resident memory grows from {settled // 1024} MiB to {peak // 1024} MiB while the game plays")
    check(code == 0, f"the run exits {code}, not 0:\n{err}")


GOLDEN_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "golden")


def window_id(display):
    r = subprocess.run(["xwininfo", "-display", display, "-name", "Korvane: Skarnel PC"],
                       capture_output=True, text=True)
    ids = [w for l in r.stdout.splitlines() if "Window id:" in l for w in l.split() if w.startswith("0x")]
    return ids[0] if ids else None


def window_matches(display, program, golden, deadline, settle=3, channel_steps=None):
    """Reads the window back until it matches the golden picture (True), the
    time is up or the program ends (False). With ZVK_UPDATE_GOLDEN=1 the read
    after the settling time (seconds) becomes the golden instead; the last
    read is left beside the build as <golden>.actual.png either way."""
    grab = os.environ.get("ZVK_WINDOW_GRAB")
    check(grab is not None, "ZVK_WINDOW_GRAB names the window reader")
    path = os.path.join(GOLDEN_DIR, golden)
    actual = os.path.join(os.getcwd(), golden.replace(".png", ".actual.png"))
    update = os.environ.get("ZVK_UPDATE_GOLDEN") == "1"
    env = dict(os.environ, DISPLAY=display)
    while time.monotonic() < deadline and program.poll() is None:
        wid = window_id(display)
        if wid is not None:
            if update:
                time.sleep(settle)
                r = subprocess.run([grab, wid, path], env=env, capture_output=True, timeout=30)
                return r.returncode == 0
            steps = [] if channel_steps is None else [str(channel_steps)]
            r = subprocess.run([grab, wid, actual, path, *steps], env=env, capture_output=True, timeout=30)
            if r.returncode == 0:
                return True
        time.sleep(0.5)
    return False


def xdotool(display, *args, check=True):
    subprocess.run(["xdotool", *args], env=dict(os.environ, DISPLAY=display), check=check, timeout=30,
                   capture_output=True)


def case_launcher(box):
    """Before a game starts the window shows the launcher drawn by the UI;
    Down moves the focus through its entries, and Return on the last one,
    "Exit", ends the program normally. The goldens are remade with
    ZVK_UPDATE_GOLDEN=1 (look at them before committing)."""
    link_assets(box)
    x = XServer(1280, 720)
    try:
        def drive(proc):
            deadline = time.monotonic() + RUN_TIMEOUT - 30
            # The launcher's film grain moves on every frame, by at most 15
            # steps of a channel, and its strips scroll: the reads, a second
            # or so apart, catch them within about 25 steps of the golden's
            # place.
            seen = {"launcher": window_matches(x.display, proc, "launcher.png", deadline, settle=20, channel_steps=40)}
            wid = window_id(x.display)
            if not seen["launcher"] or wid is None:
                return seen
            xdotool(x.display, "windowfocus", "--sync", wid)
            # The first key only enters keyboard navigation, on the first entry.
            xdotool(x.display, "key", "--delay", "300", "Down", "Down")
            seen["second"] = window_matches(x.display, proc, "launcher_second.png", deadline, channel_steps=40)
            # Four more entries down to "Exit", the last.
            xdotool(x.display, "key", "--delay", "300", "Down", "Down", "Down", "Down", "Return")
            seen["ended"] = proc.wait(60) is not None
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    finally:
        x.close()
    check(seen.get("launcher"), f"the window shows the launcher (launcher.actual.png):\n{err}")
    check(seen.get("second"), "Down moves the focus to the second entry (launcher_second.actual.png)")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")


def show_game(box, golden, graphics=None):
    """Boots the synthetic game and reads the window back until it matches the
    golden; then the game ends by itself and the program closes normally.
    The game plays 50 s: on a loaded machine the first frames can come 15 s
    or more after the start (the first shader builds on the software driver),
    and the window is read while it runs. The golden is remade with
    ZVK_UPDATE_GOLDEN=1 (look at it before committing)."""
    link_assets(box)
    if graphics is not None:
        os.makedirs(box.user_folder)
        with open(os.path.join(box.user_folder, "graphics.json"), "w") as f:
            f.write(graphics + "\n")
    x = XServer(1280, 720)
    try:
        def read_back(proc):
            # The game has started once its heap is set up (a line on
            # standard output); its first frames follow within seconds.
            for line in proc.stdout:
                if line.startswith("Initializing runtime heap"):
                    break
            return window_matches(x.display, proc, golden, time.monotonic() + RUN_TIMEOUT - 30, settle=8)
        (code, _, err, seen), _ = boot_run(box, x.display, during=read_back,
                                           env=box.env(x.display, ZVK_SYNTHETIC_FRAMES="3000"))
    finally:
        x.close()
    actual = golden.replace(".png", ".actual.png")
    check(seen, f"the window shows the game's picture ({actual}):\n{err}")
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")


def read_png(path):
    """The pixels of an 8-bit RGB or RGBA PNG without interlacing (what the
    window reader writes) as (width, height, channels, rows of bytes)."""
    import zlib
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
    game's picture. Gives (code, stdout, stderr, seen): seen is None when the
    game's picture never showed, else whether the change came before the
    deadline or the program's end."""
    link_assets(box)
    os.makedirs(box.user_folder)
    with open(os.path.join(box.user_folder, "graphics.json"), "w") as f:
        f.write('{"ar_option": "Original", "msaa_option": "None", "hpfb_option": "On", "ds_option": 1, '
                f'"developer_mode": {"true" if developer_mode else "false"}}}\n')
    x = XServer(1280, 720)

    def changed(proc, wid, deadline):
        actual = os.path.join(os.getcwd(), picture)
        golden = os.path.join(GOLDEN_DIR, "program_game.png")
        env = dict(os.environ, DISPLAY=x.display)
        while time.monotonic() < deadline and proc.poll() is None:
            subprocess.run([os.environ["ZVK_WINDOW_GRAB"], wid, actual], env=env, capture_output=True, timeout=30)
            if os.path.exists(actual) and differing_pixels(actual, golden, *area) > least:
                return True
            time.sleep(0.5)
        return False

    def drive(proc):
        for line in proc.stdout:
            if line.startswith("Initializing runtime heap"):
                break
        deadline = time.monotonic() + RUN_TIMEOUT - 30
        if not window_matches(x.display, proc, "program_game.png", deadline, settle=8):
            return None
        wid = window_id(x.display)
        xdotool(x.display, "windowfocus", "--sync", wid)
        xdotool(x.display, "key", "F1")
        return changed(proc, wid, deadline)
    try:
        (code, out, err, seen), _ = boot_run(box, x.display, during=drive,
                                             env=box.env(x.display, ZVK_SYNTHETIC_FRAMES="3000"))
    finally:
        x.close()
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
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")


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


# The settings modal's tabs in the modal's order, Netplay hidden.
SETTINGS_TABS = ["general", "graphics", "controls", "sound", "enhancements", "unlocks", "cheats", "mods"]
# Two folder mods whose load order is not their names' order.
MODS = [("lantern", "Lantern", "Lights the way."), ("anvil", "Anvil", "Heavy and plain.")]
# The art moves every frame: the grain by at most 15 steps of a channel, and
# the strips scroll, so reads a second or so apart land within about 25
# steps of the golden's place.
ART_STEPS = 40


def store_rom(box):
    """The synthetic ROM as an earlier run stored it in the data folder."""
    rom = box.write_rom("synthetic.z64")
    os.makedirs(box.user_folder, exist_ok=True)
    shutil.copyfile(rom, os.path.join(box.user_folder, "zvk.n64.us.1.0.z64"))


def add_mods(box):
    mods = os.path.join(box.user_folder, "mods")
    for mod_id, name, description in MODS:
        os.makedirs(os.path.join(mods, mod_id))
        with open(os.path.join(mods, mod_id, "mod.json"), "w") as f:
            json.dump({"game_id": "zvk", "id": mod_id, "display_name": name, "short_description": description,
                       "version": "1.0.0", "authors": ["Ann"], "minimum_runtime_version": "0.1.0"}, f)
    with open(mods_json(box), "w") as f:
        json.dump({"enabled_mods": [], "mod_order": [m[0] for m in MODS], "latest_game_mode": ""}, f)


def mods_json(box):
    return os.path.join(box.user_folder, "mods.json")


def enabled_mods(box):
    try:
        with open(mods_json(box)) as f:
            return json.load(f).get("enabled_mods")
    except (OSError, ValueError):
        return None


def settings_box(box):
    link_assets(box)
    store_rom(box)
    add_mods(box)


def launcher_shown(x, proc, deadline):
    # With a stored ROM the first entry reads "Start Game". The first frames
    # wait for the UI's set-up and the first shaders.
    return window_matches(x.display, proc, "launcher_start.png", deadline, settle=20, channel_steps=ART_STEPS)


# The walks' own time limit, past the run's: the launcher is read again at a
# fixed time after its first read (see launcher_back), the same for every walk
# that compares with launcher_closed.png.
WALK_TIMEOUT = 200
LAUNCHER_BACK_AFTER = 60


def launcher_back(x, proc, at):
    """The modal closed: the launcher shows again, the focus on its first
    entry. The art's strips have moved on meanwhile, so the golden is taken
    at a fixed time after the launcher was first read (at) and compared from
    shortly before that time; the walk in between takes less."""
    update = os.environ.get("ZVK_UPDATE_GOLDEN") == "1"
    wait = at - time.monotonic() - (0 if update else 5)
    if wait > 0:
        time.sleep(wait)
    return window_matches(x.display, proc, "launcher_closed.png", at + 15, settle=0, channel_steps=ART_STEPS)


def case_settings_tabs(box):
    """"Settings" opens the settings modal on General; Right and Return on
    the tab bar step through the tabs (Netplay hidden), each matching its
    golden. The Mods tab lists both mods in load order; Return on the details
    panel's enable toggle enables the first, which the mod list's file holds
    a second later. Escape closes the modal and "Exit" ends the program. The
    goldens are remade with ZVK_UPDATE_GOLDEN=1 (look at them before
    committing)."""
    settings_box(box)
    x = XServer(1280, 720)
    try:
        def drive(proc):
            deadline = time.monotonic() + WALK_TIMEOUT
            seen = {"launcher": launcher_shown(x, proc, deadline)}
            back_at = time.monotonic() + LAUNCHER_BACK_AFTER
            wid = window_id(x.display)
            if not seen["launcher"] or wid is None:
                return seen
            xdotool(x.display, "windowfocus", "--sync", wid)
            # The first key only enters keyboard navigation, on the first
            # entry; keys in the same UI frame go with it (see the pad walk).
            xdotool(x.display, "key", "Down")
            time.sleep(2)
            xdotool(x.display, "key", "--delay", "300", "Down", "Down", "Return")
            for i, tab in enumerate(SETTINGS_TABS):
                # The focus stays on the tab bar, on the tab just chosen.
                if i > 0:
                    xdotool(x.display, "key", "--delay", "300", "Right", "Return")
                seen[tab] = window_matches(x.display, proc, f"settings_{tab}.png", deadline, settle=3,
                                           channel_steps=ART_STEPS)
                if not seen[tab]:
                    return seen
            # Into the list (its first entry, Lantern, is selected), over to
            # the details panel's enable toggle, and switch it on.
            xdotool(x.display, "key", "--delay", "300", "Down", "Right", "Return")
            time.sleep(1)
            seen["enabled"] = enabled_mods(box)
            xdotool(x.display, "key", "Escape")
            seen["closed"] = launcher_back(x, proc, back_at)
            xdotool(x.display, "key", "--delay", "300", "Down", "Down", "Down", "Down", "Down", "Return")
            seen["ended"] = proc.wait(60) is not None
            return seen
        code, _, err, seen = box.run(display=x.display, during=drive)
    finally:
        x.close()
    check(seen.get("launcher"), f"the window shows the launcher (launcher_start.actual.png):\n{err}")
    for tab in SETTINGS_TABS:
        check(seen.get(tab), f"the settings modal shows its {tab} tab (settings_{tab}.actual.png):\n{err}")
    check(seen.get("enabled") == ["lantern"], f"mods.json holds the enabled mod, not {seen.get('enabled')}")
    check(seen.get("closed"), "Escape closes the modal onto the launcher (launcher_closed.actual.png)")
    check(seen.get("ended"), "\"Exit\" ends the program")
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")


def case_controller_walk(box):
    """The same walk by a virtual controller the program attaches for the
    press script it is given: A on "Settings", the right shoulder button
    through the tabs to Mods, Back to close the modal, the launcher again,
    and "Exit". Steps are added to the script as the window shows them."""
    settings_box(box)
    script = os.path.join(box.root, "pad.txt")
    open(script, "w").close()

    def press(*steps):
        with open(script, "a") as f:
            f.write("".join(s + "\n" for s in steps))

    x = XServer(1280, 720)
    try:
        def drive(proc):
            deadline = time.monotonic() + WALK_TIMEOUT
            seen = {"launcher": launcher_shown(x, proc, deadline)}
            back_at = time.monotonic() + LAUNCHER_BACK_AFTER
            if not seen["launcher"]:
                return seen
            # The first press only enters controller navigation, on the first
            # entry; presses that reach the UI in the same frame go with it,
            # so the rest wait for a slow machine's next frames.
            press("dpdown", "wait 2000", "dpdown", "dpdown", "a")
            seen["general"] = window_matches(x.display, proc, "pad_settings_general.png", deadline, settle=4,
                                             channel_steps=ART_STEPS)
            press(*["rightshoulder"] * (len(SETTINGS_TABS) - 1))
            seen["mods"] = window_matches(x.display, proc, "pad_settings_mods.png", deadline, settle=5,
                                          channel_steps=ART_STEPS)
            # The pad's Back button is bound to Toggle Menu: it closes the modal.
            press("back")
            seen["closed"] = launcher_back(x, proc, back_at)
            press("dpdown", "dpdown", "dpdown", "dpdown", "dpdown", "a")
            seen["ended"] = proc.wait(60) is not None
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
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")


def line_within(proc, prefix, seconds):
    """Whether the program writes a line starting with prefix to standard
    output within the time; the reading stops at that line."""
    found = threading.Event()

    def read():
        for line in proc.stdout:
            if line.startswith(prefix):
                found.set()
                return
    reader = threading.Thread(target=read, daemon=True)
    reader.start()
    found.wait(seconds)
    return found.is_set()


def case_autostart(box):
    """KORVANE_AUTOSTART, even empty, with a stored ROM starts the game
    without a key pressed: the window shows the game's picture, and the game
    plays to its end."""
    link_assets(box)
    store_rom(box)
    # As in game_frames: the game's aspect ratio, no multisampling.
    with open(os.path.join(box.user_folder, "graphics.json"), "w") as f:
        f.write('{"ar_option": "Original", "msaa_option": "None", "hpfb_option": "On", "ds_option": 1}\n')
    x = XServer(1280, 720)
    try:
        def read_back(proc):
            # The game has started once its heap is set up.
            if not line_within(proc, "Initializing runtime heap", RUN_TIMEOUT - 40):
                proc.kill()
                return False
            return window_matches(x.display, proc, "program_game.png", time.monotonic() + RUN_TIMEOUT - 30, settle=8)
        code, _, err, seen = box.run(display=x.display, during=read_back,
                                     env=box.env(x.display, KORVANE_AUTOSTART="", ZVK_SYNTHETIC_FRAMES="3000"))
    finally:
        x.close()
    check(seen, f"the game starts by itself and the window shows it (program_game.actual.png):\n{err}")
    check(code == 0, f"the run exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")


def case_autostart_without_rom(box):
    """Without a stored ROM KORVANE_AUTOSTART does nothing: the launcher
    stays, offering "Load ROM", and no game starts in the seconds after the
    autostart's frame; closing the window ends the run normally."""
    link_assets(box)
    x = XServer(1280, 720)
    try:
        def watch(proc):
            shown = window_matches(x.display, proc, "launcher.png", time.monotonic() + RUN_TIMEOUT - 30, settle=20,
                                   channel_steps=ART_STEPS)
            # The autostart acts on the launcher's 61st frame, about a second in.
            time.sleep(8)
            return shown, close_window_until_end(x.display, proc)
        code, out, err, (shown, sent) = box.run(display=x.display, during=watch,
                                                 env=box.env(x.display, KORVANE_AUTOSTART=""))
    finally:
        x.close()
    check(shown, f"the window shows the launcher (launcher.actual.png):\n{err}")
    check("Initializing runtime heap" not in out, "no game starts without a ROM")
    check(sent >= 1 and code == 0, f"closing the window exits {code}, not 0:\n{err}")
    check(lines(err)[-1] == "[ZVK] closed normally", f"the last line is the normal end, not {lines(err)[-1:]}")


def case_game_frames(box):
    """After --boot the window shows the synthetic game's picture, not the
    launcher, which hides once the game starts. The game's own aspect ratio,
    without multisampling for plain edges."""
    show_game(box, "program_game.png",
              '{"ar_option": "Original", "msaa_option": "None", "hpfb_option": "On", "ds_option": 1}')


def case_game_frames_expand(box):
    """The same on the default settings, whose aspect ratio is "Expand": the
    16:9 window shows the game's 4:3 picture in the middle of a target as
    wide as the window, the game's clear widened over the whole width (the
    port's black fill of the native area lies under the game's drawing)."""
    show_game(box, "program_game_expand.png")


class LoggedRun:
    """A program run in the background with its standard error in a file,
    so that a case can wait for a line while the program goes on."""

    def __init__(self, box, display, *args):
        self.path = os.path.join(box.root, "stderr.txt")
        self.file = open(self.path, "w")
        self.proc = subprocess.Popen([box.zvk, *args], cwd=box.wd, env=box.env(display), stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=self.file, text=True)

    def log(self):
        with open(self.path, errors="replace") as f:
            return f.read()

    def line_starting(self, prefix):
        return next((l for l in self.log().splitlines() if l.startswith(prefix)), None)

    def wait_for(self, prefix, deadline):
        """The first line that starts with the prefix, once written (None
        when the program ends or the time is up first)."""
        while True:
            found = self.line_starting(prefix)
            if found is not None or self.proc.poll() is not None or time.monotonic() >= deadline:
                return found if found is not None else self.line_starting(prefix)
            time.sleep(0.2)

    def finish(self, deadline):
        try:
            self.proc.wait(max(1, deadline - time.monotonic()))
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        self.file.close()
        return self.proc.returncode, self.log()


def press_keys(display, *keys):
    """Types the keys into the program's window, two seconds apart: the UI
    changes its focus after a frame's keys, so two keys in one slow frame
    (a loaded machine) would reach the old focus."""
    wid = window_id(display)
    check(wid is not None, f"the window on {display} is there to take keys")
    xdotool(display, "windowfocus", "--sync", wid)
    for key in keys:
        xdotool(display, "key", key)
        time.sleep(2)


def png_rows(path, last_row):
    """The RGB(A) rows of an 8-bit PNG down to last_row, and the bytes per
    pixel: enough of a reader for the window reader's own pictures."""
    data = open(path, "rb").read()
    pos, packed, width, kind = 8, b"", 0, 0
    while pos < len(data):
        size, chunk = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + size]
        if chunk == b"IHDR":
            width, _, _, kind = struct.unpack(">IIBB", body[:10])
        elif chunk == b"IDAT":
            packed += body
        pos += 12 + size
    bpp = {2: 3, 6: 4}[kind]
    raw = zlib.decompress(packed)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(last_row):
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        f = raw[y * (stride + 1)]
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], (prev[i - bpp] if i >= bpp else 0)
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return rows, bpp


def green_pixels(display, box):
    """How many pixels of the window's box (left, top, right, bottom) are the
    green of a confirm button: (outline, filled). An enabled one has its
    outline; the focused one is filled."""
    grab = os.environ.get("ZVK_WINDOW_GRAB")
    check(grab is not None, "ZVK_WINDOW_GRAB names the window reader")
    wid = window_id(display)
    path = os.path.join(tempfile.gettempdir(), f"zvk-green-{os.getpid()}.png")
    if wid is None or subprocess.run([grab, wid, path], env=dict(os.environ, DISPLAY=display),
                                     capture_output=True, timeout=30).returncode != 0:
        return 0, 0
    try:
        rows, bpp = png_rows(path, box[3])
    finally:
        os.remove(path)
    outline = filled = 0
    for y in range(box[1], box[3]):
        for x in range(box[0], box[2]):
            r, g, b = rows[y][x * bpp:x * bpp + 3]
            outline += g > 120 and g > r + 40 and g > b + 40
            filled += g > 60 and g > r + 30 and g > b + 30
    return outline, filled


def wait_for_green(display, box, want, deadline, keys=()):
    """Reads the window until `want`((outline, filled)) holds, typing the
    keys between reads; False when the time is up."""
    while time.monotonic() < deadline:
        if want(green_pixels(display, box)):
            return True
        if keys:
            press_keys(display, *keys)
        else:
            time.sleep(1)
    return False


def leave_pictures(*windows):
    """Leaves what each (name, display) window shows beside the build as
    <name>.actual.png, for a case that failed while the windows were up."""
    grab = os.environ.get("ZVK_WINDOW_GRAB")
    for name, display in windows:
        wid = window_id(display)
        if grab and wid:
            subprocess.run([grab, wid, os.path.join(os.getcwd(), name + ".actual.png")],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, timeout=30)


def case_netplay_lobby(box):
    """Two programs meet through the Netplay screen the way two players do:
    the host starts with --host on the port its online.txt names, the joiner
    with --join to the host's loopback address; the joiner takes the host's
    settings in the join prompt by keyboard and the host presses Start; both
    begin the session and play the game to its end. Each has a data folder
    and a display of its own. The lobby tells nobody outside when the joiner
    is ready, so the keys come after waits long enough for a loaded machine."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as probe:
        probe.bind(("127.0.0.1", 0))
        port = probe.getsockname()[1]
    joiner_box = Sandbox(box.zvk, box.rom_writer)
    servers, runs = [], []
    deadline = time.monotonic() + 270
    try:
        for b in (box, joiner_box):
            link_assets(b)
            b.write_rom("synthetic.z64")
            servers.append(XServer(1280, 720))
        os.makedirs(box.user_folder)
        with open(os.path.join(box.user_folder, "online.txt"), "w") as f:
            f.write(f"{port}\n\n0\n0\nKorvane game\nHost\n0\n1\n")
        host = LoggedRun(box, servers[0].display, "--rom", "synthetic.z64", "--host")
        runs.append(host)
        check(host.wait_for(f"[NET] hosting on UDP port {port}", deadline),
              f"the host hosts on the port of its online.txt:\n{host.log()}")
        joiner = LoggedRun(joiner_box, servers[1].display, "--rom", "synthetic.z64", "--join", f"127.0.0.1:{port}")
        runs.append(joiner)
        check(joiner.wait_for(f"[NET] joining 127.0.0.1, UDP port {port}", deadline),
              f"the joiner contacts the host:\n{joiner.log()}")
        check(host.wait_for("[NET] player 2 connected", deadline), f"the host takes the joiner in:\n{host.log()}")
        # The window is read back to see the prompts and buttons (in a
        # 1152x648 window): keys taken by a frame that has not drawn the
        # join prompt yet would be lost, and a Return while Start is still
        # disabled would press Cancel.
        prompt, lobby = (370, 210, 780, 440), (55, 460, 560, 600)
        # The host's answer opens the join prompt, its "Join" focused; the
        # first key only enters keyboard navigation, which fills it.
        check(wait_for_green(servers[1].display, prompt, lambda g: g[0] >= 100, deadline),
              f"the joiner shows the join prompt:\n{joiner.log()}")
        check(wait_for_green(servers[1].display, prompt, lambda g: g[1] >= 2000, deadline, keys=("Shift_L",)),
              "the join prompt's Join takes the keyboard focus")
        check(wait_for_green(servers[1].display, prompt, lambda g: g[0] == 0, deadline, keys=("Return",)),
              "Return on Join closes the prompt")
        # On the host the focus is still on the Host button, now disabled;
        # Start is enabled once the joiner's ready has come in, and is two
        # rows down and one to the left.
        check(wait_for_green(servers[0].display, lobby, lambda g: g[0] >= 100, deadline),
              f"the host's Start is enabled:\n{host.log()}")
        press_keys(servers[0].display, "Shift_L", "Down", "Down", "Left")
        check(wait_for_green(servers[0].display, lobby, lambda g: g[1] >= 2000, min(deadline, time.monotonic() + 30)),
              "the keys move the host's focus to Start")
        press_keys(servers[0].display, "Return")
        started = host.wait_for("[NET] starting with 2 players, input delay ", min(deadline, time.monotonic() + 60))
        check(started, f"Start begins the session on the host:\n{host.log()}\n--- joiner:\n{joiner.log()}")
        check(host.wait_for("[NET] player 1 of 2, input delay ", deadline), f"the host plays:\n{host.log()}")
        delay = started.split("input delay ")[1].split()[0]
        check(joiner.wait_for(f"[NET] player 2 of 2, input delay {delay}", deadline),
              f"the joiner plays with the host's delay {delay}:\n{joiner.log()}")
        results = [(name, *run.finish(deadline)) for name, run in (("host", host), ("joiner", joiner))]
    except Failure:
        if len(servers) == 2:
            leave_pictures(("netplay_lobby_host", servers[0].display), ("netplay_lobby_joiner", servers[1].display))
        raise
    finally:
        for run in runs:
            if run.proc.poll() is None:
                run.proc.kill()
                run.proc.wait()
        for x in servers:
            x.close()
        joiner_box.close()
    for name, code, err in results:
        check(code == 0, f"the {name} exits {code}, not 0:\n{err}")
        check(lines(err)[-1] == "[ZVK] closed normally", f"the {name} ends normally, not {lines(err)[-1:]}")
        check(not any("the games differ" in l for l in err.splitlines()), f"the two games stay in step:\n{err}")


CASES = {
    "crash_report": case_crash_report,
    "help": case_help,
    "unknown_argument": case_unknown_argument,
    "short_rom": case_short_rom,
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
    "settings_tabs": case_settings_tabs,
    "controller_walk": case_controller_walk,
    "autostart": case_autostart,
    "autostart_without_rom": case_autostart_without_rom,
}


def main():
    if len(sys.argv) != 4 or sys.argv[3] not in CASES:
        print(__doc__ + "\ncases: " + " ".join(CASES), file=sys.stderr)
        return 2
    box = Sandbox(sys.argv[1], sys.argv[2])
    try:
        CASES[sys.argv[3]](box)
    except Failure as f:
        print(f"FAILED {sys.argv[3]}: {f}", file=sys.stderr)
        return 1
    finally:
        box.close()
    print(f"ok {sys.argv[3]}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
