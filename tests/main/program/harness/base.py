"""What every case shares: the time a wait may take, the failure a
check raises, the program's normal end, and the registry that a case joins
by its decorator."""
import os
import re
import time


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
# Where this package's files stand, and the checkout's top folder.
TESTS_MAIN = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SOURCE_ROOT = os.path.dirname(os.path.dirname(TESTS_MAIN))


class Case:
    """A registered case: its run, and whether its sandbox is laid out as a
    release (the build's assets beside the program). A case about the data
    folder's choice says shipped=False: it puts assets there itself, if any."""

    def __init__(self, run, shipped):
        self.run = run
        self.shipped = shipped


# Every case by the name CTest runs it under (program.NAME).
CASES = {}


def register(name, run, shipped=True):
    if name in CASES:
        raise RuntimeError(f"two cases are named {name}")
    CASES[name] = Case(run, shipped)
    return run


def case(function=None, *, shipped=True):
    """@case on `def case_NAME(box)` registers it as NAME; @case(shipped=False)
    for a case that chooses the data folder itself."""
    def add(run):
        return register(run.__name__.removeprefix("case_"), run, shipped)
    return add(function) if function is not None else add


MARKER = ("Korvane keeps its settings, saves and ROM in this folder.\n"
          "Delete this file to keep them in your user folder instead.\n")


class Failure(Exception):
    pass


def check(ok, what):
    if not ok:
        raise Failure(what)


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


# Logged when a prompt is asked for while the UI is not running.
QUIT_PROMPT_LINE = ("[ZVK] prompt before the UI started, taken as cancelled: Are you sure you want to quit?: "
                    "Any progress since your last save will be lost.")


README = os.path.join(SOURCE_ROOT, "README.md")


def report(text):
    print(f"{text} (load {os.getloadavg()[0]:.1f})", flush=True)


def check_closed_normally(box, code, err):
    check_normal_end(code, err)
    check(not os.path.exists(os.path.join(box.wd, "crash_log.txt")), f"no crash report is written:\n{err}")
    check(QUIT_PROMPT_LINE not in err.splitlines(), "nobody is asked")


def read_text(path):
    try:
        with open(path) as f:
            return f.read()
    except OSError:
        return None


def kept_name(told, path):
    """The name a "told Not read" status line says `path` is kept under
    (None when it says none)."""
    found = re.search(re.escape(path) + r": .*?The file is kept as (\S+), where Korvane never writes", told or "")
    return found.group(1) if found else None
