#!/usr/bin/env python3
"""The core's billing link after its restart, among other programs' connections on its machine,
run by hand (never by CTest):

    bench/billing_core_link.py [--bin-dir build/bin] [--before DIR] [--seconds 40]
                               [--scenarios idle,one,...]

For each scenario, and for each build (--before DIR first when given, then --bin-dir), it starts
the real QuorvanDBInterface (ServerIp empty, MaxConnectionsPerHost at its default 16, no billing
database) and the real QuorvanServer pointed at it. Once the core has its link, 16 talkers on
127.0.0.1 connect to the interface and go on as the scenario says; each one connects again 0.3 s
after the interface closed it (or refused it), so the host's share stays full. After 3 s the core
is stopped (SIGTERM), and 1 s later started again: every 0.22 s for --seconds the bench samples
whether the core holds an established connection to the interface (read from /proc). Scenarios:

    idle    16 talkers that send nothing
    one     16 that send one heartbeat as they connect
    1s      16 that repeat the heartbeat every second
    10s     16 that repeat it every 10 s
    30s     16 that repeat it every 30 s, the first 1 s after their connect
    core    16 at the core's pace: one as they connect, then every 30 s
    mixed   4 idle, 4 one, 4 every second, 4 at the core's pace
    churn   15 that repeat it every 0.3 s and a new silent connection every second that stays
            until the interface closes it (the bench of the round before)

Prints per scenario and build: the delay from the restart to the core's first link, the links
the core opened, the share of samples after the first link in which it held one, and the
interface's count of connections it closed (its log's last "(N in all)", not in builds before
that count). Exits 1 when the --bin-dir build had its first link later than 5 s after the
restart or held it in fewer than 95 % of the samples after it, in any scenario.
KEEP_HOME=1 keeps the program folders (their logs) and prints their paths.
"""

import argparse
import glob
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

from benchports import free_port, release_ports, write_core_ini

MSG_BIL_HEARTBEAT = 0x20600
MSG_BIL_LINK_STATE = 0x20612
SHARE = 16  # MaxConnectionsPerHost's default
RECONNECT_S = 0.3
NEWCOMER_GAP_S = 1.0
SAMPLE_GAP_S = 0.22
SETTLE_S = 3.0
HELD_SHARE = 0.95
FIRST_LINK_S = 5.0

# When a talker sends its heartbeat: first this long after its connect (None: never), then every
# period (None: only that one).
IDLE = (None, None)
ONE = (0.0, None)
CORE_PACE = (0.0, 30.0)


def every(seconds, first=0.0):
    return (first, seconds)


SCENARIOS = {
    "idle": [IDLE] * SHARE,
    "one": [ONE] * SHARE,
    "1s": [every(1.0)] * SHARE,
    "10s": [every(10.0)] * SHARE,
    "30s": [every(30.0, first=1.0)] * SHARE,
    "core": [CORE_PACE] * SHARE,
    "mixed": [IDLE] * 4 + [ONE] * 4 + [every(1.0)] * 4 + [CORE_PACE] * 4,
    "churn": [every(0.3)] * (SHARE - 1),
}
NEWCOMERS = {"churn"}


def heartbeat():
    return struct.pack("<ii", MSG_BIL_HEARTBEAT, 0)


def talker(port, pace, stop):
    """One program's connection at its pace; connects again RECONNECT_S after it was closed."""
    first, period = pace
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
                s.setblocking(False)
                due = None if first is None else time.monotonic() + first
                while not stop.is_set():
                    if due is not None and time.monotonic() >= due:
                        s.sendall(heartbeat())
                        due = None if period is None else due + period
                    try:
                        if s.recv(4096) == b"":
                            break
                    except BlockingIOError:
                        pass
                    stop.wait(0.05)
        except OSError:
            pass
        stop.wait(RECONNECT_S)


def newcomers(port, stop, held):
    """A new silent connection every second, kept open on this side."""
    while not stop.is_set():
        try:
            held.append(socket.create_connection(("127.0.0.1", port), timeout=2))
        except OSError:
            pass
        stop.wait(NEWCOMER_GAP_S)


def socket_inodes(pid):
    inodes = set()
    try:
        for fd in os.listdir(f"/proc/{pid}/fd"):
            try:
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                inodes.add(target[8:-1])
    except OSError:
        pass
    return inodes


def core_link(pid, port):
    """The local port of the core's established connection to the interface, or None."""
    inodes = socket_inodes(pid)
    with open("/proc/net/tcp") as table:
        next(table)
        for line in table:
            fields = line.split()
            local, remote, state, inode = fields[1], fields[2], fields[3], fields[9]
            if state == "01" and inode in inodes and int(remote.split(":")[1], 16) == port:
                return int(local.split(":")[1], 16)
    return None


def write_interface_settings(home, port):
    with open(os.path.join(home, "BillingDb.Ini"), "w", newline="\r\n") as ini:
        ini.write("[Settings]\n")
        ini.write(f"ServerPort={port}\nControlUdpPort={free_port()}\nDbType=2\nDbFactory=1\n")
        ini.write("DbIp=127.0.0.1:1\nUserName=root\n")


def start_core(binary, home, billing_port):
    write_core_ini(home, {"billing": billing_port}, settings="BillingIp=127.0.0.1\n")
    release_ports()
    return subprocess.Popen([binary, "--home", home], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def interface_serves(port, timeout=30.0):
    """True once a connection to the port gets the interface's link-state packet (so the listener
    is the interface, not another program that took the port)."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1) as s:
                s.settimeout(2)
                data = b""
                while len(data) < 8:
                    chunk = s.recv(8 - len(data))
                    if not chunk:
                        break
                    data += chunk
                if len(data) == 8 and struct.unpack("<ii", data) == (MSG_BIL_LINK_STATE, 1):
                    return True
        except OSError:
            time.sleep(0.1)
    return False


def start_interface(binary, home):
    """The interface on a free port; a port another program took meanwhile is tried again."""
    for _ in range(5):
        port = free_port()
        write_interface_settings(home, port)
        release_ports()
        process = subprocess.Popen([binary, "--home", home], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if interface_serves(port):
            return process, port
        process.kill()
        process.wait()
    raise SystemExit("QuorvanDBInterface did not start")


def start_core_watched(binary, home, billing_port):
    """The core, when it started, and when its first link came and its local port (None: not
    within its first 2 s), looked for every 20 ms; started again on other ports when it exits at
    once (a port taken meanwhile)."""
    for _ in range(5):
        started = time.monotonic()
        core = start_core(binary, home, billing_port)
        first = local = None
        while time.monotonic() - started < 2 and core.poll() is None:
            if first is None:
                local = core_link(core.pid, billing_port)
                if local is not None:
                    first = time.monotonic() - started
            time.sleep(0.02)
        if core.poll() is None:
            return core, started, first, local
    raise SystemExit("QuorvanServer did not start")


def wait_link(core, port, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if core_link(core.pid, port) is not None:
            return True
        time.sleep(0.05)
    return False


def stop(process):
    if process is not None and process.poll() is None:
        process.terminate()
        try:
            process.wait(timeout=30)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def closes_counted(home):
    """The interface's last count of connections closed for a full host, or None."""
    count = None
    for path in sorted(glob.glob(os.path.join(home, "Log", "*"))):
        with open(path, encoding="gbk", errors="replace") as log:
            for line in log:
                if "MaxConnectionsPerHost" in line:
                    found = re.search(r"\((\d+) in all\)", line)
                    if found:
                        count = int(found.group(1))
    return count


def run(bin_dir, scenario, seconds):
    """One scenario against one build; returns (first link s or None, links, held share, closes)."""
    billing_home = tempfile.mkdtemp(prefix="quorvan-billing-link-")
    core_home = tempfile.mkdtemp(prefix="quorvan-core-link-")
    halt = threading.Event()
    held = []
    core = interface = None
    try:
        interface, port = start_interface(os.path.join(bin_dir, "QuorvanDBInterface"), billing_home)
        core_binary = os.path.join(bin_dir, "QuorvanServer")
        core = start_core_watched(core_binary, core_home, port)[0]
        if not wait_link(core, port, 10):
            raise SystemExit("the core found no link to a free interface")
        threads = [threading.Thread(target=talker, args=(port, pace, halt), daemon=True)
                   for pace in SCENARIOS[scenario]]
        if scenario in NEWCOMERS:
            threads.append(threading.Thread(target=newcomers, args=(port, halt, held), daemon=True))
        for t in threads:
            t.start()
        time.sleep(SETTLE_S)
        stop(core)  # the restart: its place goes to a talker that connects again
        time.sleep(1.0)

        core, started, first, local = start_core_watched(core_binary, core_home, port)
        samples, with_link, first_sample, previous = 0, 0, 1, None
        links = {local} if local is not None else set()
        while time.monotonic() - started < seconds:
            local = core_link(core.pid, port)
            samples += 1
            if local is not None:
                with_link += 1
                links.add(local)
                if first is None:
                    first = time.monotonic() - started
                    first_sample = samples
            previous = local
            time.sleep(SAMPLE_GAP_S)
        after_first = samples - first_sample + 1 if first is not None else 0
        share = with_link / after_first if after_first else 0.0
        halt.set()
        stop(core)
        stop(interface)
        return first, len(links), share, closes_counted(billing_home), previous is not None
    finally:
        halt.set()
        for s in held:
            s.close()
        stop(core)
        stop(interface)
        if os.environ.get("KEEP_HOME"):
            print(f"  program folders: {billing_home} {core_home}")
        else:
            shutil.rmtree(billing_home, ignore_errors=True)
            shutil.rmtree(core_home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin-dir", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--before", help="the bin folder of the build to compare with, run first")
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--scenarios", default=",".join(SCENARIOS))
    args = parser.parse_args()
    builds = ([("before", os.path.abspath(args.before))] if args.before else []) + [
        ("after", os.path.abspath(args.bin_dir))]
    failed = False
    print(f"load average at the start: {os.getloadavg()[0]:.1f}")
    print(f"{'scenario':8} {'build':6} {'first link':>11} {'links':>5} {'held':>5} {'closed':>7} {'at end':>6}")
    for scenario in args.scenarios.split(","):
        for name, bin_dir in builds:
            first, links, share, closes, at_end = run(bin_dir, scenario, args.seconds)
            first_text = f"{first:.2f} s" if first is not None else "never"
            print(f"{scenario:8} {name:6} {first_text:>11} {links:5d} {share * 100:4.0f}% "
                  f"{closes if closes is not None else '-':>7} {'yes' if at_end else 'no':>6}", flush=True)
            if name == "after" and (first is None or first > FIRST_LINK_S or share < HELD_SHARE):
                failed = True
    print(f"load average at the end: {os.getloadavg()[0]:.1f}")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
