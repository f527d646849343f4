#!/usr/bin/env python3
"""Quest reports from many addresses against the core's quest rows, run by hand (never by CTest):

    bench/quest_report_flood.py [--bin build/bin/QuorvanServer] [--seconds 15] [--addresses 64]

Starts the real QuorvanServer on free ports of 127.0.0.1 in a temporary program folder, then sends
quest reports, each for a member and quest of its own, from --addresses loopback addresses for
--seconds. Stops the core (SIGTERM) as the flood ends and prints the reports sent, the time to
its exit, the rows in Cashier.db's Tb_Quest, the core's memory at the end of the flood and its
quest lines in the log.
Exits 1 when the rows passed the bound (20,000).
"""

import argparse
import os
import sqlite3
import struct
import socket
import sys
import time

from benchports import core_in_home
from floodkit import flood_processes, log_bytes, rss_kb

MSG_CLT_QUEST_TIME = 0x20245
BOUND = 20_000
SENDERS_PER_PROCESS = 8


def report(member):
    text = ('{"userid":"%s","questid":"q1","time":60}' % member).encode()
    return struct.pack("<ii", MSG_CLT_QUEST_TIME, 0) + bytes([len(text)]) + text.ljust(255, b"\0")


def flood(port, first, stop, sent):
    """Reports from SENDERS_PER_PROCESS addresses starting at 127.0.1.first, in turn, until stop."""
    sockets = []
    for n in range(first, first + SENDERS_PER_PROCESS):
        s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        s.bind((f"127.0.1.{n}", 0))
        sockets.append((n, s))
    count = 0
    while not stop.is_set():
        for n, s in sockets:
            try:
                s.sendto(report(f"m{n}-{count}"), ("127.0.0.1", port))
                count += 1
            except OSError:
                pass
    sent.value = count


def rows(home):
    try:
        with sqlite3.connect(os.path.join(home, "Cashier.db"), timeout=30) as db:
            return db.execute("select count(*) from Tb_Quest").fetchone()[0]
    except sqlite3.Error:
        return -1


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--seconds", type=float, default=15)
    parser.add_argument("--addresses", type=int, default=64)
    args = parser.parse_args()

    with core_in_home(os.path.abspath(args.bin)) as (core, ports, home):
        rss_before = rss_kb(core.pid)
        log_before = log_bytes(home)
        firsts = range(1, args.addresses + 1, SENDERS_PER_PROCESS)
        sent = flood_processes(args.seconds, flood, [(ports["serverUdp"], first) for first in firsts])
        rss_after = rss_kb(core.pid)
        stopped = time.monotonic()
        core.terminate()
        core.wait(120)
        stop_seconds = time.monotonic() - stopped
        quest_lines = 0
        for folder, _, files in os.walk(os.path.join(home, "Log")):
            for f in files:
                with open(os.path.join(folder, f), "rb") as log:
                    quest_lines += sum(1 for line in log if b"TQuestObject" in line)
        print(f"quest reports sent: {sum(sent)} in {args.seconds:.0f} s from {args.addresses} addresses")
        print(f"SIGTERM to exit: {stop_seconds:.2f} s")
        print(f"Tb_Quest rows: {rows(home)} (bound {BOUND})")
        print(f"core memory: {rss_before / 1024:.1f} -> {rss_after / 1024:.1f} MB")
        print(f"log grew {(log_bytes(home) - log_before) / 1024:.1f} KiB, {quest_lines} lines of the quest worker")
        return 0 if rows(home) <= BOUND else 1


if __name__ == "__main__":
    sys.exit(main())
