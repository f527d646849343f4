#!/usr/bin/env python3
"""The core under connections that send nothing but empty lines (CRLF), run by hand:

    bench/http_blank_lines.py --bin build/bin/QuorvanServer [--before OLD_BUILD]
                              [--connections 1,8,32] [--seconds 12]

For each build and each count of connections: starts the real QuorvanServer on free ports of
127.0.0.1 (a home of its own), and for --seconds keeps that many connections from one PC
(127.0.0.3) sending CRLF as fast as they can, each opened again whenever the core closes it;
meanwhile a seat on another address (127.0.0.2) asks getservertime ten times a second, each on
a new connection as a seat does. Prints per build and count: the core's resident memory before
and at its peak (VmHWM), how often the core answered or closed a blank-line connection, and the
seat's answers: how many, the slowest, and how many took over 1 s or got none.
"""

import argparse
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchports import core_in_home, http_body, status_kb  # noqa: E402

SEAT = "127.0.0.2"
FLOODER = "127.0.0.3"
BLANK = b"\r\n" * 32768


class BlankSender(threading.Thread):
    """One connection sending CRLF until stop, opened again whenever it ends."""

    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.port, self.stop = port, stop
        self.ended = 0     # connections the core closed or reset
        self.answered = 0  # of them with an answer first

    def run(self):
        while not self.stop.is_set():
            try:
                s = socket.socket()
                s.bind((FLOODER, 0))
                s.settimeout(2)
                s.connect(("127.0.0.1", self.port))
            except OSError:
                time.sleep(0.05)
                continue
            try:
                while not self.stop.is_set():
                    try:
                        s.sendall(BLANK)
                    except socket.timeout:
                        continue  # the core reads no more just now: send on
            except OSError:
                self.ended += 1
                try:
                    s.settimeout(0.5)
                    if s.recv(64).startswith(b"HTTP/1.1 "):
                        self.answered += 1
                except OSError:
                    pass
            finally:
                s.close()


class Seat(threading.Thread):
    """A seat polling getservertime ten times a second on new connections."""

    def __init__(self, port, stop):
        super().__init__(daemon=True)
        self.port, self.stop = port, stop
        self.times = []
        self.failed = 0

    def run(self):
        while not self.stop.is_set():
            begun = time.monotonic()
            try:
                if http_body(self.port, "/Client/getservertime", timeout=10, source=SEAT):
                    self.times.append(time.monotonic() - begun)
                else:
                    self.failed += 1
            except OSError:
                self.failed += 1
            self.stop.wait(max(0.0, 0.1 - (time.monotonic() - begun)))


def run(binary, connections, seconds):
    with core_in_home(binary) as (core, ports, _):
        time.sleep(1)
        idle = status_kb(core.pid, "VmRSS")
        stop = threading.Event()
        seat = Seat(ports["http"], stop)
        senders = [BlankSender(ports["http"], stop) for _ in range(connections)]
        seat.start()
        for sender in senders:
            sender.start()
        stop.wait(seconds)
        peak = status_kb(core.pid, "VmHWM")
        stop.set()
        seat.join(15)
        for sender in senders:
            sender.join(15)
        return idle, peak, sum(s.ended for s in senders), sum(s.answered for s in senders), seat


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--before")
    parser.add_argument("--connections", default="1,8,32")
    parser.add_argument("--seconds", type=float, default=12)
    args = parser.parse_args()
    for count in (int(c) for c in args.connections.split(",")):
        for label, binary in (("before", args.before), ("now", args.bin)):
            if not binary:
                continue
            idle, peak, ended, answered, seat = run(binary, count, args.seconds)
            slowest = max(seat.times) if seat.times else float("nan")
            slow = sum(t > 1.0 for t in seat.times)
            print(f"{label}: {count} blank-line connection(s) for {args.seconds:g} s: RSS idle {idle / 1024:.1f} MB, "
                  f"peak {peak / 1024:.1f} MB; {ended} closed by the core ({answered} answered first); "
                  f"seat on {SEAT}: {len(seat.times)} answers, slowest {slowest * 1000:.0f} ms, "
                  f"{slow} over 1 s, {seat.failed} without an answer", flush=True)


if __name__ == "__main__":
    main()
