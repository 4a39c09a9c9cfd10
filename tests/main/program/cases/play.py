"""The game itself: its frames, memory held steady while it plays, the
sync test, and input recording and replay."""
import os
import re
import signal
import struct
import time

from ..harness.base import GAME_FRAMES, PLAYS_ON, case, check, check_normal_end, step
from ..harness.display import XServer
from ..harness.pictures import PLAIN_PICTURE, window_matches
from ..harness.sandbox import Sandbox, boot_run
from ..harness.menus import quit_game


@case
def case_input_replay(box):
    """A boot run records every pad read; a second one replays the file."""
    recording = os.path.join(box.root, "input.rec")
    with XServer() as x:
        (code, _, err, _), _ = boot_run(box, x.display, env=box.env(x.display, KORVANE_INPUTREC=recording))
        check(code == 0, f"the recording run exits {code}, not 0:\n{err}")
        data = open(recording, "rb").read() if os.path.isfile(recording) else b""
        check(data and len(data) % 128 == 0, f"the recording holds whole sweeps, not {len(data)} bytes")
        ports = [struct.unpack_from("<I", data, i)[0] for i in range(0, len(data), 32)]
        check(ports == [0, 1, 2, 3] * (len(ports) // 4), "each sweep records ports 0 to 3 in order")
        (code, _, err, _), _ = boot_run(box, x.display, env=box.env(x.display, KORVANE_INPUTPLAY=recording))
    check(code == 0, f"the replay run exits {code}, not 0:\n{err}")
    replay_lines = [l for l in err.splitlines() if l.startswith("[ZVK] input replay")]
    check(not replay_lines, f"the replay matches the recording:\n{replay_lines[:4]}")


@case
def case_sync_test(box):
    # Deterministic time makes two runs of the same game alike: their memory
    # hash records match byte for byte, one 1040-byte record per frame.
    records = []
    for run in range(2):
        fresh = Sandbox(box.zvk, box.rom_writer)
        try:
            out = os.path.join(fresh.root, "sync.bin")
            with XServer() as x:
                extra = dict(KORVANE_SYNCTEST=out)
                if run == 1:
                    extra["KORVANE_SYNCDUMP"] = "3"
                (code, _, err, _), _ = boot_run(fresh, x.display, env=fresh.env(x.display, **extra))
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


@case
def case_steady_memory(box):
    """Every frame of the game runs through the renderer's full sync, its
    workloads and its presents: once the game's picture has stood a while,
    the program's resident memory stays where it is. It is measured from the
    30th frame on the screen to the 300th (a loaded machine presents only a
    few a second), then the run is ended; a run that outgrows the bound is
    ended there. The bound leaves room for the first
    presents' own set-up, which a loaded machine may reach only late."""
    bound_kib = 768 * 1024
    with XServer() as x:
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
    check(settled is not None, f"the game's picture shows:\n{err}")
    check(peak - settled < bound_kib,
          f"resident memory grows from {settled // 1024} MiB to {peak // 1024} MiB while the game plays")
    check(played, f"the game's picture stands for 300 frames:\n{err}")
    check(code == 0, f"the run exits {code}, not 0:\n{err}")


def show_game(box, golden, graphics=None):
    """Boots the synthetic game and reads the window back, once its picture
    has stood for 30 frames, until it matches the golden; then the player
    quits and the program closes normally. The golden is remade with
    ZVK_UPDATE_GOLDEN=1 (look at it before committing)."""
    if graphics is not None:
        with open(os.path.join(box.seed_data(), "graphics.json"), "w") as f:
            f.write(graphics + "\n")
    with XServer() as x:
        def read_back(proc):
            seen = window_matches(x.display, proc, golden, step(), ready="game frames 30")
            return seen, quit_game(x.display, proc, step()), proc.status()
        (code, _, err, (seen, ended, status)), _ = boot_run(box, x.display, during=read_back,
                                                            env=box.env(x.display, ZVK_SYNTHETIC_FRAMES=PLAYS_ON))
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


@case
def case_game_frames(box):
    """After --boot the window shows the synthetic game's picture, not the
    launcher, which hides once the game starts. The game's own aspect ratio,
    without multisampling for plain edges."""
    show_game(box, "program_game.png", PLAIN_PICTURE)


@case
def case_game_frames_expand(box):
    """The same on the default settings, whose aspect ratio is "Expand": the
    16:9 window shows the game's 4:3 picture in the middle of a target as
    wide as the window, the game's clear widened over the whole width (the
    port's black fill of the native area lies under the game's drawing)."""
    show_game(box, "program_game_expand.png")
