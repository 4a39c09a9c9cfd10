#!/usr/bin/env python3
"""Port mapping against a real router: miniupnpd in a network namespace made
for this run alone, with a LAN and a WAN link (veth pairs whose ends all stay
in it). The probe hosts, leaves and exits as the program would, and the
daemon's nftables table shows what the router really forwards. Multicast
never leaves the namespace, which has no route out.
Usage: upnp_router.py PROBE    (exit 77: skipped)"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

SKIP = 77
LAN_ROUTER, LAN_HOST = "192.168.77.1", "192.168.77.2"
# miniupnpd refuses a reserved outside address; this one is public, and only
# the daemon's answers ever name it.
OUTSIDE = "11.22.33.44"
TABLE = "zvk_upnp"
HTTP_PORT = 5555

RULESET = f"""
table inet {TABLE} {{
    chain forward {{ type filter hook forward priority 0; policy accept; jump forward_upnp; }}
    chain forward_upnp {{ }}
    chain prerouting {{ type nat hook prerouting priority -100; policy accept; jump prerouting_upnp; }}
    chain postrouting {{ type nat hook postrouting priority 100; policy accept; jump postrouting_upnp; }}
    chain prerouting_upnp {{ }}
    chain postrouting_upnp {{ }}
}}
"""

CONFIG = f"""ext_ifname=wan0
ext_ip={OUTSIDE}
listening_ip=lan0
http_port={HTTP_PORT}
enable_natpmp=no
enable_upnp=yes
secure_mode=no
system_uptime=yes
upnp_table_name={TABLE}
upnp_nat_table_name={TABLE}
upnp_forward_chain=forward_upnp
upnp_nat_chain=prerouting_upnp
upnp_nat_postrouting_chain=postrouting_upnp
uuid=4d696e69-5550-6e50-0000-000000000001
allow 1024-65535 192.168.77.0/24 1024-65535
deny 0-65535 0.0.0.0/0 0-65535
"""


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def sh(*args):
    subprocess.run(args, check=True, capture_output=True)


def skip(reason):
    print(f"skipped: {reason}")
    sys.exit(SKIP)


def outside():
    if os.geteuid() != 0:
        skip("a network namespace needs root")
    for tool in ("unshare", "ip", "nft", "miniupnpd"):
        if shutil.which(tool) is None:
            skip(f"{tool} is not installed")
    if subprocess.run(["unshare", "-n", "true"], capture_output=True).returncode != 0:
        skip("no network namespace can be made here")
    sys.exit(subprocess.run(["unshare", "-n", sys.executable, __file__, "--inside", *sys.argv[1:]]).returncode)


def links():
    sh("ip", "link", "set", "lo", "up")
    sh("ip", "link", "add", "lan0", "type", "veth", "peer", "name", "lan1")
    sh("ip", "link", "add", "wan0", "type", "veth", "peer", "name", "wan1")
    sh("ip", "addr", "add", f"{LAN_ROUTER}/24", "dev", "lan0")
    sh("ip", "addr", "add", f"{LAN_HOST}/24", "dev", "lan1")
    sh("ip", "addr", "add", f"{OUTSIDE}/24", "dev", "wan0")
    for link in ("lan0", "lan1", "wan0", "wan1"):
        sh("ip", "link", "set", link, "up")
    # Both LAN ends live in this one namespace: the router's side must take
    # datagrams whose sender is one of the namespace's own addresses.
    for key in ("all.rp_filter", "lan0.rp_filter", "lan0.accept_local", "lan1.accept_local"):
        with open(f"/proc/sys/net/ipv4/conf/{key.replace('.', '/')}", "w") as f:
            f.write("0" if key.endswith("rp_filter") else "1")
    # The local-address lookup follows the default route; nothing is sent.
    sh("ip", "route", "add", "default", "dev", "lan1", "src", LAN_HOST)


def forwarded(port):
    listed = subprocess.run(["nft", "list", "chain", "inet", TABLE, "prerouting_upnp"],
                            capture_output=True, text=True, check=True).stdout
    return any(f"dport {port}" in line and "dnat" in line for line in listed.splitlines())


def settle(predicate, seconds):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        if predicate():
            return True
        time.sleep(0.1)
    return predicate()


class Probe:
    def __init__(self, path):
        env = {k: v for k, v in os.environ.items() if k != "KORVANE_UPNP"}
        self.proc = subprocess.Popen([path], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, env=env)

    def ask(self, command):
        self.proc.stdin.write(command + "\n")
        self.proc.stdin.flush()
        if command == "exit":
            self.proc.stdin.close()
            return self.proc.wait(timeout=30)
        return self.proc.stdout.readline().rstrip("\n")

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def wait_for_daemon(daemon):
    import socket
    end = time.monotonic() + 10
    while time.monotonic() < end:
        check(daemon.poll() is None, "miniupnpd ended at start")
        try:
            socket.create_connection((LAN_ROUTER, HTTP_PORT), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.1)
    raise Failure("miniupnpd never listened")


def cases(probe_path):
    opened = "Your router opened UDP port {} for this game (UPnP)."

    probe = Probe(probe_path)
    try:
        check(probe.ask("host 40100") == f"hosting from {LAN_HOST}", "the local address is the LAN side")
        status = probe.ask("wait")
        check(status == opened.format(40100), f"hosting maps the port: {status!r}")
        check(forwarded(40100), "the router's table forwards UDP 40100")
        probe.ask("leave")
        check(probe.ask("status") == "", "leaving empties the status")
        check(settle(lambda: not forwarded(40100), 10), "leaving removes the forward")

        # Leaving during discovery (its 2.5 s search): nothing shows, nothing stays.
        probe.ask("host 40101")
        time.sleep(0.5)
        probe.ask("leave")
        time.sleep(6)
        check(probe.ask("status") == "", "a left attempt shows nothing")
        check(not forwarded(40101), "a left attempt leaves no forward")

        probe.ask("host 40102")
        check(probe.ask("wait") == opened.format(40102), "hosting again maps again")
        check(forwarded(40102), "the router's table forwards UDP 40102")
        check(probe.ask("exit") == 0, "the probe ends cleanly")
        check(not forwarded(40102), "the exit path removes the forward before it returns")
    finally:
        probe.close()


def inside(probe_path):
    links()
    work = tempfile.mkdtemp(prefix="zvk-upnp-")
    try:
        ruleset = os.path.join(work, "ruleset.nft")
        with open(ruleset, "w") as f:
            f.write(RULESET)
        sh("nft", "-f", ruleset)
        config = os.path.join(work, "miniupnpd.conf")
        with open(config, "w") as f:
            f.write(CONFIG)
        log = open(os.path.join(work, "miniupnpd.log"), "w+")
        daemon = subprocess.Popen(["miniupnpd", "-f", config, "-d", "-4", "-P", os.path.join(work, "pid")],
                                  stdout=log, stderr=subprocess.STDOUT)
        try:
            wait_for_daemon(daemon)
            cases(probe_path)
        except Failure:
            log.seek(0)
            print("miniupnpd said:\n" + log.read()[-4000:], file=sys.stderr)
            raise
        finally:
            daemon.terminate()
            daemon.wait(timeout=10)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    if len(sys.argv) >= 2 and sys.argv[1] == "--inside":
        try:
            inside(sys.argv[2])
        except Failure as e:
            print(f"FAILED: {e}", file=sys.stderr)
            sys.exit(1)
        print("passed")
    else:
        outside()
