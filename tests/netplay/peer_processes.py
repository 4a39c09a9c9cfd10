#!/usr/bin/env python3
"""Three peers in three processes on 127.0.0.1, started from the environment
as the program would be: a host for three players waits while only one
joiner is in, and starts as soon as the second is; then all three play
1,800 read sweeps in lockstep and print the same digest of their inputs.
The first joiner types a chat line on the way: the host and the other
joiner each show it once, under the first joiner's name.
Usage: peer_processes.py PEER"""
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time


def free_udp_port():
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Peer:
    """One peer, its output read as it comes and its test status lines
    (ZVK_TEST_STATUS) in a file of its own in `folder`."""

    def __init__(self, program, folder, netplay, **extra):
        env = {k: v for k, v in os.environ.items() if not k.startswith("KORVANE_")}
        self.status_path = os.path.join(folder, f"peer-{len(os.listdir(folder))}.status")
        open(self.status_path, "w").close()
        env.update(KORVANE_NETPLAY=netplay, ZVK_HEADLESS="1", ZVK_TEST_STATUS=self.status_path, **extra)
        self.lines = []
        self.process = subprocess.Popen([program], env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                        text=True)
        self.reader = threading.Thread(target=self.read, daemon=True)
        self.reader.start()

    def read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def saw(self, text):
        return any(text in line for line in self.lines)

    # A safety net only: a loaded machine may take many seconds to answer.
    def wait_for(self, text, seconds=60.0):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            if self.saw(text):
                return True
            time.sleep(0.02)
        return False

    def wait_status(self, line, seconds=60.0):
        """Whether the peer says the status line before it ends (or the
        safety net's time is up)."""
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ended = self.process.poll() is not None
            with open(self.status_path) as f:
                if line in f.read().splitlines():
                    return True
            if ended:
                return False
            time.sleep(0.02)
        return False

    def finish(self, seconds=20.0):
        try:
            code = self.process.wait(seconds)
        except subprocess.TimeoutExpired:
            self.process.kill()
            code = self.process.wait()
        self.reader.join(5)
        return code


def main():
    program = sys.argv[1]
    port = free_udp_port()
    failures = []
    data = tempfile.TemporaryDirectory()
    statuses = tempfile.TemporaryDirectory()
    host = Peer(program, statuses.name, f"host:{port}", KORVANE_NETPLAYERS="3", KORVANE_NETDELAY="2")
    peers = [host]
    try:
        if not host.wait_for(f"hosting for 3 players, input delay 2"):
            failures.append("the host did not start")
        first = Peer(program, statuses.name, f"join:127.0.0.1:{port}", KORVANE_NICKNAME="First",
                     KORVANE_PEER_SAYS="hello there", KORVANE_PEER_DATA=data.name)
        peers.append(first)
        if not host.wait_for("player 2 connected"):
            failures.append("the first joiner was not taken in")
        if not host.wait_for("player 2 is ready"):
            failures.append("the first joiner's Ready never reached the host")
        # A host that wrongly starts with one joiner of two does so at its
        # first start test after the Ready, which it says it has passed.
        if not host.wait_status("host waits with 1 of 2 joiners ready") or host.saw("players in: started"):
            failures.append("the host started with one joiner of two")
        second = Peer(program, statuses.name, f"join:127.0.0.1:{port}", KORVANE_NICKNAME="Second")
        peers.append(second)
        codes = [p.finish() for p in peers]
        if codes != [0, 0, 0]:
            failures.append(f"exit codes {codes}")
        expected = [(host, "[NET] all 3 players in: started"), (host, "[PEER] host of 3 players"),
                    (first, "[PEER] player 2 of 3"), (second, "[PEER] player 3 of 3"),
                    (first, "[NET] player 2 of 3, input delay 2")]
        for peer, line in expected:
            if not peer.saw(line):
                failures.append(f"missing: {line}")
        digests = [[l for l in p.lines if l.startswith("[PEER] digest ")] for p in peers]
        if any(len(d) != 1 for d in digests) or len({d[0] for d in digests}) != 1:
            failures.append(f"digests differ: {digests}")
        said = ("[PEER] chat First: hello there", "[PEER] chat Player 2: hello there")
        for name, peer in (("host", host), ("first joiner", first), ("second joiner", second)):
            lines = [l for l in peer.lines if l.startswith("[PEER] chat ")]
            if len(lines) != 1 or lines[0] not in said:
                failures.append(f"the {name}'s chat history is {lines}")
    finally:
        data.cleanup()
        statuses.cleanup()
        for p in peers:
            if p.process.poll() is None:
                p.process.kill()
    if failures:
        for i, p in enumerate(peers):
            print(f"--- peer {i}")
            print("\n".join(p.lines))
        print("\n".join(failures))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
