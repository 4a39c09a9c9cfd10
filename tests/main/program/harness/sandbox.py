"""One run of the program (its logs, its status lines, its end) inside a
sandbox of its own: a fresh HOME, a working folder laid out as a release
is, the data folder and a synthetic ROM."""
import os
import shutil
import signal
import subprocess
import tempfile
import time

from .base import MARKER, RUN_TIMEOUT, STEP_TIMEOUT, check

# The folders of the fonts tools/deps installs: the text face's stand-in, a
# CJK face, a symbol and emoji face.
SYSTEM_FONT_DIRS = ("dejavu", "wqy", "ancient-scripts")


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
        # The status file grows by a line or two a frame for as long as the
        # program runs: it is read on from where the last read ended, so a
        # long case costs its lines once, not once a poll.
        self._status_lines, self._status_read, self._status_rest = [], 0, b""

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
        """Every whole status line written so far (the list grows; do not
        change it)."""
        try:
            with open(self.status_path, "rb") as f:
                f.seek(self._status_read)
                chunk = f.read()
        except OSError:
            return self._status_lines
        if chunk:
            self._status_read += len(chunk)
            *whole, self._status_rest = (self._status_rest + chunk).split(b"\n")
            self._status_lines.extend(line.decode(errors="replace") for line in whole)
        return self._status_lines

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
        looked = self.status_seen
        while True:
            ended = self.proc.poll() is not None
            found = self.status()
            for i in range(looked, len(found)):
                if found[i].startswith(prefix):
                    self.status_seen = i + 1
                    return found[i]
            looked = len(found)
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
        # The font folders fontconfig is told of; a case may put a copy of
        # one in its place before the first start.
        self.font_dirs = [f"/usr/share/fonts/truetype/{d}" for d in SYSTEM_FONT_DIRS]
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
        env.update(HOME=self.home, ZVK_HEADLESS="1", SDL_AUDIODRIVER="dummy", FONTCONFIG_FILE=self.fonts_conf())
        if display:
            env["DISPLAY"] = display
        env.update(extra)
        return env

    def fonts_conf(self):
        """A fontconfig file naming only the fonts tools/deps installs, so
        that the glyphs the UI takes from the system's fonts, and with them
        the goldens, are the same on a machine with more fonts installed."""
        path = os.path.join(self.root, "fonts.conf")
        if not os.path.exists(path):
            dirs = "".join(f"<dir>{d}</dir>" for d in self.font_dirs)
            with open(path, "w") as f:
                f.write('<?xml version="1.0"?>\n<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">\n'
                        f"<fontconfig>{dirs}<cachedir>/var/cache/fontconfig</cachedir>"
                        f"<cachedir>{os.path.join(self.root, 'fontconfig')}</cachedir></fontconfig>\n")
        return path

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


def boot_run(box, display, **run_args):
    rom = box.write_rom("synthetic.z64")
    return box.run("--rom", "synthetic.z64", "--boot", display=display, **run_args), rom


def store_rom(box):
    """The synthetic ROM as an earlier run stored it in the data folder."""
    rom = box.write_rom("synthetic.z64")
    shutil.copyfile(rom, os.path.join(box.seed_data(), "zvk.n64.us.1.0.z64"))


def hold_lock(path):
    """Another copy stopped or stuck with `path` locked, as flock(1) holds
    it: the lock is its once it has made a file beside the case's own."""
    held = path.rstrip("/") + ".held-by-flock"
    # A session of its own: the sleep that inherits the lock goes with it.
    holder = subprocess.Popen(["flock", path, "sh", "-c", f": > '{held}'; exec sleep 600"], start_new_session=True,
                              stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + STEP_TIMEOUT
    while not os.path.exists(held) and holder.poll() is None and time.monotonic() < deadline:
        time.sleep(0.05)
    check(os.path.exists(held), f"flock holds {path}")
    return holder


def let_go(holder):
    """Ends hold_lock's holder and the command that kept its lock."""
    os.killpg(holder.pid, signal.SIGKILL)
    holder.wait()

