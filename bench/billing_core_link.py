#!/usr/bin/env python3
"""The core's billing link beside other programs' connections, run by hand (never by CTest):

    bench/billing_core_link.py [--bin-dir build/bin] [--seconds 40] [--talkers 15]

Starts the real QuorvanDBInterface (ServerIp empty, MaxConnectionsPerHost at its default 16, no
billing database) and, beside it on 127.0.0.1, --talkers connections that each send the core's
heartbeat every 0.3 s (and connect again when closed), and one new connection a second that
says nothing (or, with --newcomers-talk, repeats the heartbeat too) and stays until the interface
closes it. Then it starts the real QuorvanServer
pointed at the interface and samples, every 0.22 s for --seconds, whether the core holds an
established connection to the interface (read from /proc). Prints the samples with the link,
the delay until the first link, and how many links the core had to open.
Exits 1 when the core held its link in fewer than 95 % of the samples after its first link.
KEEP_HOME=1 keeps both program folders (their logs) and prints their paths.
"""

import argparse
import os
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
TALK_GAP_S = 0.3
NEWCOMER_GAP_S = 1.0
SAMPLE_GAP_S = 0.22
HELD_SHARE = 0.95


def heartbeat():
    return struct.pack("<ii", MSG_BIL_HEARTBEAT, 0)


def talker(port, stop):
    """One connection that repeats the core's heartbeat; connects again whenever it is closed."""
    while not stop.is_set():
        if not talk_once(port, stop):
            time.sleep(0.05)


def newcomers(port, stop, held, talk):
    """One new connection a second, kept open on this side; with talk each repeats the heartbeat
    too (until the interface closes it)."""
    while not stop.is_set():
        if talk:
            threading.Thread(target=talk_once, args=(port, stop), daemon=True).start()
        else:
            try:
                held.append(socket.create_connection(("127.0.0.1", port), timeout=2))
            except OSError:
                pass
        stop.wait(NEWCOMER_GAP_S)


def talk_once(port, stop):
    """One connection that repeats the core's heartbeat until it is closed or stop; False when
    it could not connect or send."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=2) as s:
            s.setblocking(False)
            while not stop.is_set():
                s.sendall(heartbeat())
                try:
                    if s.recv(4096) == b"":
                        break
                except BlockingIOError:
                    pass
                time.sleep(TALK_GAP_S)
        return True
    except OSError:
        return False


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


def start_core_retrying(binary, home, billing_port):
    """The core and when it started; started again on other ports when it exits at once (a port
    taken meanwhile). The link is sampled from then on."""
    for _ in range(5):
        started = time.monotonic()
        core = start_core(binary, home, billing_port)
        try:
            core.wait(timeout=2)
        except subprocess.TimeoutExpired:
            return core, started
    raise SystemExit("QuorvanServer did not start")


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin-dir", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--seconds", type=float, default=40)
    parser.add_argument("--talkers", type=int, default=15)
    parser.add_argument("--newcomers-talk", action="store_true", help="the new connections repeat the heartbeat too")
    args = parser.parse_args()
    bin_dir = os.path.abspath(args.bin_dir)

    billing_home = tempfile.mkdtemp(prefix="quorvan-billing-link-")
    core_home = tempfile.mkdtemp(prefix="quorvan-core-link-")
    stop = threading.Event()
    held = []
    core = interface = None
    try:
        interface, port = start_interface(os.path.join(bin_dir, "QuorvanDBInterface"), billing_home)
        threads = [threading.Thread(target=talker, args=(port, stop), daemon=True) for _ in range(args.talkers)]
        threads.append(threading.Thread(target=newcomers, args=(port, stop, held, args.newcomers_talk), daemon=True))
        for t in threads:
            t.start()
        time.sleep(3)  # the talkers and the first newcomers fill the host

        core, started = start_core_retrying(os.path.join(bin_dir, "QuorvanServer"), core_home, port)
        samples, with_link, first, first_sample, links, previous = 0, 0, None, 0, set(), None
        while time.monotonic() - started < args.seconds:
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
        after_first = samples - first_sample + 1 if first is not None else samples
        share = with_link / after_first if after_first else 0.0
        print(f"{args.talkers} talkers and a new connection a second: the core held its link in "
              f"{with_link} of {samples} samples over {args.seconds:.0f} s")
        print(f"first link after {first:.2f} s" if first is not None else "first link: never")
        print(f"links the core opened: {len(links)}; held at the end: {'yes' if previous else 'no'}")
        print(f"held in {share * 100:.0f} % of the samples after the first link")
        return 0 if first is not None and first < 5 and share >= HELD_SHARE else 1
    finally:
        stop.set()
        for s in held:
            s.close()
        for process in (core, interface):
            if process is not None and process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=30)
                except subprocess.TimeoutExpired:
                    process.kill()
        if os.environ.get("KEEP_HOME"):
            print(f"program folders: {billing_home} {core_home}")
        else:
            shutil.rmtree(billing_home, ignore_errors=True)
            shutil.rmtree(core_home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
