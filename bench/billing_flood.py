#!/usr/bin/env python3
"""Flood bench of the billing interface, run by hand (never by CTest):

    bench/billing_flood.py [--bin build/bin/QuorvanDBInterface] [--idle 10000] [--churn 20] [--mib 40]

Starts the real QuorvanDBInterface on free ports of 127.0.0.1 in a temporary program folder
(ServerIp empty; no billing database is needed), then measures, one phase after the other:
  1. --idle connections from 127.0.0.2, a host that is not the core, held open by the bench while
     a core on 127.0.0.1 connects every 0.2 s: how many the interface closed at once, the worst
     delay of the core's link-state packet, and the interface's open sockets afterwards.
  2. 100 connections from 127.0.0.1: how many are held (MaxConnectionsPerHost, default 16) and
     how many closed at once.
  3. --churn seconds of connections from 127.0.0.1 opened and closed at once, one after the
     other: how many, and how much the interface's log grew.
  4. --mib MiB of valid heartbeats on one connection and as much junk on another: the
     interface's peak resident memory, its log's size, and how long it takes to exit after
     SIGTERM sent in the middle of the flood.
Prints one line per figure.
"""

import argparse
import os
import resource
import select
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time

from benchports import free_port, release_ports
from floodkit import heartbeat_and_junk_floods, log_bytes, packet

MSG_BIL_HEARTBEAT = 0x20600
MSG_BIL_LINK_STATE = 0x20612
STRANGER = "127.0.0.2"


def open_sockets(pid):
    count = 0
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            count += os.readlink(f"/proc/{pid}/fd/{fd}").startswith("socket:")
        except OSError:
            pass
    return count


def connect_from(address, port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.bind((address, 0))
    s.connect(("127.0.0.1", port))
    return s


def core_link_delay(port, timeout=30.0):
    """Seconds from a core's connect until the link-state packet of its start (None: never)."""
    start = time.monotonic()
    with connect_from("127.0.0.1", port) as core:
        core.settimeout(timeout)
        data = b""
        try:
            while len(data) < 8:
                chunk = core.recv(8 - len(data))
                if not chunk:
                    return None
                data += chunk
        except socket.timeout:
            return None
    code, param = struct.unpack("<ii", data)
    return time.monotonic() - start if code == MSG_BIL_LINK_STATE and param == 1 else None


def closed_by_peer(sockets, wait=5.0):
    """How many of the sockets the interface has closed, waiting up to `wait` seconds."""
    poller = select.poll()
    by_fd = {s.fileno(): s for s in sockets}
    for fd in by_fd:
        poller.register(fd, select.POLLIN)
    closed = 0
    deadline = time.monotonic() + wait
    while by_fd and time.monotonic() < deadline:
        for fd, _ in poller.poll(100):
            try:
                ended = by_fd[fd].recv(64) == b""
            except OSError:
                ended = True
            if ended:
                closed += 1
                poller.unregister(fd)
                del by_fd[fd]
    return closed


def start(binary, home, port):
    with open(os.path.join(home, "BillingDb.Ini"), "w", newline="\r\n") as ini:
        ini.write("[Settings]\n")
        ini.write(f"ServerPort={port}\nControlUdpPort={free_port()}\nDbType=2\nDbFactory=1\n")
        ini.write("DbIp=127.0.0.1:1\nUserName=root\n")
    release_ports()
    process = subprocess.Popen([binary, "--home", home], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline:
        try:
            if core_link_delay(port, 1.0) is not None:
                return process
        except OSError:
            pass
        time.sleep(0.1)
    raise SystemExit("QuorvanDBInterface did not start")


def phase_idle(pid, port, count):
    delays = []
    stop = threading.Event()

    def core_loop():
        while not stop.is_set():
            try:
                delays.append(core_link_delay(port))
            except OSError:
                delays.append(None)
            time.sleep(0.2)

    core = threading.Thread(target=core_loop)
    core.start()
    strangers = []
    started = time.monotonic()
    for _ in range(count):
        try:
            strangers.append(connect_from(STRANGER, port))
        except OSError:
            break
    connect_seconds = time.monotonic() - started
    closed = closed_by_peer(strangers)
    stop.set()
    core.join()
    sockets_now = open_sockets(pid)
    for s in strangers:
        s.close()
    worst = max((d for d in delays if d is not None), default=None)
    print(f"idle strangers: {len(strangers)} connected in {connect_seconds:.1f} s, {closed} closed by the interface")
    print(f"core link while they connected: {len(delays)} links, {sum(d is None for d in delays)} failed, "
          f"worst {worst:.3f} s" if worst is not None else "core link: never served")
    print(f"interface sockets with the strangers still open on their side: {sockets_now}")


def phase_cap(port):
    held = [connect_from("127.0.0.1", port) for _ in range(100)]
    closed = closed_by_peer(held, 2.0)
    print(f"100 connections from 127.0.0.1: {100 - closed} held, {closed} closed at once")
    for s in held:
        s.close()
    time.sleep(0.5)


def phase_churn(home, port, seconds):
    before = log_bytes(home)
    started = time.monotonic()
    count = 0
    while time.monotonic() - started < seconds:
        try:
            connect_from("127.0.0.1", port).close()
            count += 1
        except OSError:
            pass
    time.sleep(1.5)  # the log writer catches up
    grown = log_bytes(home) - before
    print(f"connection churn: {count} connections in {seconds:.0f} s, log grew {grown / 1024:.1f} KiB "
          f"({grown * 60 / seconds / 1024 / 1024:.3f} MiB a minute)")


def phase_flood(process, home, port, mib):
    def probe():
        delay = core_link_delay(port)
        print(f"a core's link right after: {delay:.3f} s" if delay is not None else "a core's link right after: not served")

    heartbeat_and_junk_floods(process, home, port, mib, packet(MSG_BIL_HEARTBEAT), probe)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanDBInterface"))
    parser.add_argument("--idle", type=int, default=10000)
    parser.add_argument("--mib", type=int, default=40)
    parser.add_argument("--churn", type=float, default=20)
    args = parser.parse_args()
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, args.idle + 1000)), hard))

    home = tempfile.mkdtemp(prefix="quorvan-billing-flood-")
    port = free_port()
    process = start(os.path.abspath(args.bin), home, port)
    try:
        phase_idle(process.pid, port, args.idle)
        phase_cap(port)
        phase_churn(home, port, args.churn)
        phase_flood(process, home, port, args.mib)
    finally:
        if process.poll() is None:
            process.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
