"""Netplay between real copies of the program: the command line, a session,
a desync, the lobby, pictures, loss, a flood, far inputs, one seat for two
joiners, and a stranger that joins and leaves blind, from an address of its
own or from the joiner's."""
import os
import signal
import socket
import struct
import subprocess
import sys
import threading
import time

from ..harness.base import (GAME_FRAMES, INPUT_DELAY, PLAYS_ON, STEP_TIMEOUT, Failure, case, check, check_normal_end,
    read_text, step)
from ..harness.display import XServer, clipboard_text, window_id, xdotool
from ..harness.pictures import seconds_to_game_picture, window_matches
from ..harness.sandbox import Sandbox, boot_run
from ..harness.inputs import press_keys
from ..harness.menus import wait_steady


def netplay_boot(box, value, **extra):
    """Boots with KORVANE_NETPLAY set; gives (code, stderr)."""
    with XServer() as x:
        (code, _, err, _), _ = boot_run(box, x.display, env=box.env(x.display, KORVANE_NETPLAY=value, **extra))
    return code, err


@case
def case_netplay_usage(box):
    code, err = netplay_boot(box, "play")
    check("[NET] KORVANE_NETPLAY: host:<port> or join:<address>:<port>" in err.splitlines(),
          f"a malformed KORVANE_NETPLAY logs the usage line:\n{err}")
    check_normal_end(code, err)


@case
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


@case
def case_netplay_session(box):
    host_err, joiner_err = netplay_through(box)
    check("[NET] hosting for 2 players, input delay 3" in host_err.splitlines(), f"the host hosts:\n{host_err}")
    check("[NET] player 2 connected" in host_err.splitlines(), "the host takes the joiner in")


@case
def case_netplay_desync(box):
    """The host falsifies its state hashes from the first sweep: both games
    name the difference once, and both still play to the end."""
    host_err, joiner_err = netplay_through(box, host_extra={"KORVANE_FAKE_DESYNC": "0"}, in_step=False)
    for name, err, other in (("host", host_err, 2), ("joiner", joiner_err, 1)):
        found = [l for l in err.splitlines() if "the games differ" in l]
        check(len(found) == 1 and found[0].startswith(
            f"[NET] the games differ at controller read sweep 0, here and player {other}'s (hash "),
            f"the {name} logs the difference once, not {found}:\n{err}")


def leave_pictures(*windows):
    """Leaves what each (name, display) window shows beside the build as
    <name>.actual.png, for a case that failed while the windows were up."""
    grabber = os.environ.get("ZVK_WINDOW_GRAB")
    for name, display in windows:
        wid = window_id(display)
        if grabber and wid:
            subprocess.run([grabber, wid, os.path.join(os.getcwd(), name + ".actual.png")],
                           env=dict(os.environ, DISPLAY=display), capture_output=True, timeout=STEP_TIMEOUT)


# The middle of the host's Start button in the window on a 1280x720
# display; and where the lobby there shows the port the case picked (the
# port field) and this machine's address and router (the lobby's notes),
# left out of its golden.
LOBBY_START_AT = (110, 566)
LOBBY_NAMES_THE_HOST = [(150, 200, 266, 244), (575, 488, 1090, 589)]
# The launcher's Netplay, and the middle of the Netplay screen's name
# field, in the window on a 1280x720 display.
LAUNCHER_NETPLAY_AT = (575, 356)
NAME_FIELD_AT = (235, 111)
# Typed into the emptied name field: 30 characters.
LONG_NAME = "abcdefghijklmnopqrstuvwxyz0123"


@case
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


@case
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


@case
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


@case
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


@case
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


@case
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


def stranger_beside(box, args, ready, join_port, gets_in, ends_when_in):
    """A session beside the blind-loop helper started with `args` (then the
    host's port) before the joiner: once the helper's log shows `ready`, the
    joiner joins `join_port`(host port, log). Reports how long the joiner
    took to get in and checks that the helper lasted until then; it is
    ended there when `ends_when_in`."""
    log_path = os.path.join(box.root, "blind-loop-peer.log")
    helpers = []

    def joiner_port(port):
        with open(log_path, "w") as log:
            helpers.append(subprocess.Popen([os.environ["ZVK_BLIND_LOOP_PEER"], *args, str(port)],
                                            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=log))
        end = time.monotonic() + STEP_TIMEOUT
        while time.monotonic() < end and helpers[0].poll() is None:
            said = read_text(log_path) or ""
            if ready in said:
                return join_port(port, said)
            time.sleep(0.05)
        check(False, f"the stranger is at work before the joiner starts: {read_text(log_path)}")

    def during(host, joiner):
        started = time.monotonic()
        line = joiner.wait_for("[NET] player 2 of 2, input delay", step())
        seconds = time.monotonic() - started
        still = helpers[0].poll() is None
        if ends_when_in:
            helpers[0].terminate()
        print(f"joined {seconds:.1f} s after the joiner's start", file=sys.stderr)
        check(line, f"the joiner gets in {gets_in}:\n{joiner.log()}\n--- host:\n{host.log()}")
        check(still, f"the stranger lasted until the joiner was in: {read_text(log_path)}")

    try:
        netplay_through(box, joiner_port=joiner_port, during=during)
    finally:
        for helper in helpers:
            helper.kill()
            helper.wait(30)


@case
def case_netplay_blind_loop(box):
    """A stranger that never reads asks to join every 20 ms from a loopback
    address of its own, and every 0.9 s leaves and asks again with a new
    nonce, from before the joiner starts until it is in: the joiner gets the
    host's one free seat all the same (the time is reported), and both end
    normally."""
    stranger_beside(box, [], "[LOOP] left and asked again", lambda port, said: port, "beside the loop",
                    ends_when_in=True)


def in_front_port(port, said):
    """The port the helper standing in front of the joiner said to join."""
    return int(next(l.split()[-1] for l in said.splitlines() if l.startswith("[LOOP] join port ")))


@case
def case_netplay_spoofed_own_address(box):
    """A stranger that never reads writes the joiner's own address and port:
    the helper stands in front of the joiner as its NAT would, and from the
    port the host sees the joiner at it joins with a fresh nonce and at once
    leaves, every 4 ms, from before the joiner starts to the end. The joiner
    is seated all the same (the time is reported), plays the game through
    the helper, and both end normally."""
    stranger_beside(box, ["--in-front"], "[LOOP] joined and left from the joiner's port", in_front_port,
                    "from its own address", ends_when_in=False)


@case
def case_netplay_spoofed_requests(box):
    """The same stranger in front of the joiner only asks to join from the
    joiner's address and port, with a fresh nonce every 4 ms, and never
    leaves: the seat its first request holds there is the joiner's once the
    joiner proves it hears there, and both play the game through and end
    normally."""
    stranger_beside(box, ["--in-front-asking"], "[LOOP] asked from the joiner's port", in_front_port,
                    "beside requests from its own address", ends_when_in=False)


@case
def case_netplay_name_copy(box):
    """Ctrl+C and Ctrl+X in the Netplay screen's name field put its text on
    the display's clipboard, where another program pastes it from: the
    name is selected whole with Ctrl+A, copied, then changed and cut. A
    name typed past the field's 24 characters stops there."""
    box.write_rom("synthetic.z64")
    with open(os.path.join(box.seed_data(), "online.txt"), "w") as f:
        f.write("47000\n\n0\n0\nKorvane game\nRiver\n0\n1\n")
    with XServer(1280, 720) as x:
        program = box.start("--rom", "synthetic.z64", display=x.display)
        try:
            check(wait_steady(program, step()), f"the launcher stands:\n{program.log()}")
            wid = window_id(x.display)
            xdotool(x.display, "mousemove", "--window", wid, *map(str, LAUNCHER_NETPLAY_AT), "click", "1")
            check(wait_steady(program, step()), f"the Netplay screen stands:\n{program.log()}")
            xdotool(x.display, "mousemove", "--window", wid, *map(str, NAME_FIELD_AT), "click", "1")
            check(program.wait_status("click 1", step()), f"the name field takes the click:\n{program.log()}")
            press_keys(x.display, program, step(), "ctrl+a", "ctrl+c")
            copied = clipboard_text(x.display, step())
            press_keys(x.display, program, step(), "End", "2", "ctrl+a", "ctrl+x")
            cut = clipboard_text(x.display, step())
            xdotool(x.display, "type", "--delay", "20", LONG_NAME)
            check(program.wait_status("key " + LONG_NAME[-1], step()), f"the UI takes the typing:\n{program.log()}")
            press_keys(x.display, program, step(), "ctrl+a", "ctrl+c")
            typed = clipboard_text(x.display, step())
        finally:
            program.kill()
    check(copied == "River", f"Ctrl+C put the name on the clipboard, not {copied!r}:\n{program.log()}")
    check(cut == "River2", f"Ctrl+X put the changed name on the clipboard, not {cut!r}:\n{program.log()}")
    check(typed == LONG_NAME[:24], f"the name field keeps 24 characters, not {typed!r}:\n{program.log()}")
