#!/usr/bin/env python3
"""Flood bench of the core service, run by hand (never by CTest):

    bench/core_flood.py [--bin build/bin/QuorvanServer] [--seconds 60]

Starts the real QuorvanServer on free ports of 127.0.0.1 in a temporary program folder, then
measures, one phase after the other:
  1. 3,000 zero datagrams on the seat port, then a seat's handshake: how long the answer takes;
     and the seat channel's rate (datagrams handled per second, from the log's counters).
  2. 2,500 idle console connections, then a new console: how long its connect pushes take.
  3. 50 MiB of garbage on one console connection: how much the log grows.
  4. One peer floods the console port and another the seat port at full speed for --seconds,
     while a seat shakes hands every 0.5 s and a new console connects every second: the worst
     delay of each, and the core's resident memory during and after the flood.
Prints one line per figure.
"""

import argparse
import multiprocessing
import os
import socket
import subprocess
import sys
import tempfile
import time

from benchports import release_ports, write_core_ini
from floodkit import flood_datagrams, handshake, log_bytes, packet, rss_kb

MSG_CON_HEARTBEAT = 0x20300


class Seat:
    """A well-behaved seat on its own loopback address, listening on the seats' UDP port."""

    def __init__(self, address, client_port, server_port):
        self.server_port = server_port
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((address, client_port))
        self.sock.settimeout(0.05)

    def shake_hands(self, timeout=120.0):
        """Seconds until the core answers a handshake (None when it never does)."""
        self.drain()
        start = time.monotonic()
        self.sock.sendto(handshake("BENCH01"), ("127.0.0.1", self.server_port))
        while time.monotonic() - start < timeout:
            try:
                self.sock.recv(65536)
                return time.monotonic() - start
            except socket.timeout:
                continue
        return None

    def drain(self):
        try:
            while True:
                self.sock.recv(65536)
        except socket.timeout:
            pass


def console_push_delay(port, timeout=120.0):
    """Seconds from a new console's connect until the first byte the core pushes to it."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port), timeout=timeout) as console:
        console.settimeout(timeout)
        try:
            console.recv(1)
        except socket.timeout:
            return None
    return time.monotonic() - start


def flood_console(port, stop):
    burst = packet(MSG_CON_HEARTBEAT) * 8192
    while not stop.is_set():
        try:
            with socket.create_connection(("127.0.0.1", port)) as s:
                while not stop.is_set():
                    s.sendall(burst)
        except OSError:
            time.sleep(0.01)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--seconds", type=int, default=60)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="quorvan-flood-")
    ports = write_core_ini(home)
    release_ports()
    core = subprocess.Popen([args.bin, "--home", home], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", ports["console"]), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        time.sleep(0.5)
        seat = Seat("127.0.0.2", ports["clientUdp"], ports["serverUdp"])
        print(f"start: RSS {rss_kb(core.pid) / 1024:.1f} MB, handshake {seat.shake_hands() * 1000:.1f} ms")

        # 1. A burst of zero datagrams in front of a handshake.
        burst = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        burst.bind(("127.0.0.9", 0))
        start = time.monotonic()
        for _ in range(3000):
            burst.sendto(b"\0" * 8, ("127.0.0.1", ports["serverUdp"]))
        delay = seat.shake_hands()
        elapsed = time.monotonic() - start
        print(f"3000 zero datagrams then a handshake: answered after {delay * 1000:.1f} ms "
              f"(all 3001 taken in {elapsed:.2f} s, {3001 / elapsed:.0f} datagrams/s at least)")

        # 2. Idle consoles in front of a new one.
        idle = []
        for _ in range(2500):
            idle.append(socket.create_connection(("127.0.0.1", ports["console"])))
        time.sleep(1.0)
        delay = console_push_delay(ports["console"])
        print(f"2500 idle consoles: a new console's first push after {delay * 1000:.1f} ms")
        for s in idle:
            s.close()
        time.sleep(1.0)

        # 3. Garbage on one console connection.
        before = log_bytes(home)
        garbage = b"\xff" * (1024 * 1024)
        start = time.monotonic()
        with socket.create_connection(("127.0.0.1", ports["console"])) as s:
            for _ in range(50):
                s.sendall(garbage)
        time.sleep(2.0)
        print(f"50 MiB garbage on one console: sent in {time.monotonic() - start - 2:.2f} s, "
              f"log grew {(log_bytes(home) - before) / 1024:.1f} KiB")

        # 4. Both floods at once.
        base = rss_kb(core.pid)
        stop = multiprocessing.Event()
        sent = multiprocessing.Value("q", 0)
        floods = [multiprocessing.Process(target=flood_console, args=(ports["console"], stop)),
                  multiprocessing.Process(target=flood_datagrams,
                                          args=(ports["serverUdp"], "127.0.0.9", b"\0" * 8, stop, sent))]
        for p in floods:
            p.start()
        handshakes, pushes, peak = [], [], base
        end = time.monotonic() + args.seconds
        next_console = time.monotonic()
        while time.monotonic() < end:
            handshakes.append(seat.shake_hands(timeout=30))
            if time.monotonic() >= next_console:
                pushes.append(console_push_delay(ports["console"], timeout=30))
                next_console += 1.0
            peak = max(peak, rss_kb(core.pid))
            time.sleep(0.5)
        stop.set()
        for p in floods:
            p.join(timeout=10)
        after_flood = rss_kb(core.pid)
        time.sleep(10)
        settled = rss_kb(core.pid)

        def worst(delays):
            missing = sum(1 for d in delays if d is None)
            got = [d for d in delays if d is not None]
            text = f"worst {max(got) * 1000:.1f} ms, median {sorted(got)[len(got) // 2] * 1000:.1f} ms" if got else "none"
            return f"{len(delays)} tries, {text}" + (f", {missing} unanswered" if missing else "")

        seconds = args.seconds
        print(f"flood {seconds} s ({sent.value / seconds:.0f} zero datagrams/s sent): handshakes {worst(handshakes)}")
        print(f"flood {seconds} s: new console pushes {worst(pushes)}")
        print(f"flood RSS: before {base / 1024:.1f} MB, peak {peak / 1024:.1f} MB, at the end {after_flood / 1024:.1f} MB, "
              f"10 s later {settled / 1024:.1f} MB")
        print(f"log after all phases: {log_bytes(home) / 1024:.1f} KiB")
        print(f"core still running: {core.poll() is None}")
    finally:
        core.terminate()
        try:
            core.wait(timeout=20)
        except subprocess.TimeoutExpired:
            core.kill()
        print(f"core exit code {core.returncode}; program folder {home}")


if __name__ == "__main__":
    sys.exit(main())
