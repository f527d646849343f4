#!/usr/bin/env python3
"""Refused seat reports against the core's log, run by hand (never by CTest):

    bench/seat_report_flood.py [--bin build/bin/QuorvanServer] [--seconds 60]

Starts the real QuorvanServer on free ports of 127.0.0.1 in a temporary program folder, then sends,
from four addresses that never shook hands, 264-byte reports that are no JSON (luck on-line,
luck match and quest time in turn) at full speed for --seconds. Prints the datagrams sent, the
log's growth scaled to a minute, and whether a seat that shakes hands afterwards is answered.
Exits 1 when the log grew by more than 1 MiB a minute. KEEP_HOME=1 keeps the program folder (its
log) and prints its path.
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time

from benchports import release_ports, write_core_ini
from floodkit import flood_processes, handshake, log_bytes

CODES = (0x20240, 0x20241, 0x20245)  # luck on-line, luck match, quest time
SENDERS = ("127.0.0.9", "127.0.0.10", "127.0.0.11", "127.0.0.12")
BOUND_PER_MINUTE = 1 << 20


def report(code):
    text = b"x" * 255
    return struct.pack("<ii", code, 0) + bytes([len(text)]) + text


def flood(port, source, stop, sent):
    """Sends the three reports in turn from source until stop; the count goes to sent.value."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    packets = [report(c) for c in CODES]
    count = 0
    while not stop.is_set():
        for packet in packets * 300:
            try:
                s.sendto(packet, ("127.0.0.1", port))
                count += 1
            except OSError:
                pass
    sent.value = count


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--seconds", type=float, default=60)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="quorvan-report-flood-")
    ports = write_core_ini(home)
    release_ports()
    core = subprocess.Popen([os.path.abspath(args.bin), "--home", home],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for _ in range(200):
            try:
                socket.create_connection(("127.0.0.1", ports["console"]), timeout=1).close()
                break
            except OSError:
                time.sleep(0.05)
        time.sleep(1)
        before = log_bytes(home)
        started = time.monotonic()
        sent = flood_processes(args.seconds, flood, [(ports["serverUdp"], source) for source in SENDERS])
        elapsed = time.monotonic() - started
        time.sleep(1)  # the log writer catches up
        grown = log_bytes(home) - before
        per_minute = grown * 60 / elapsed
        print(f"refused reports sent: {sum(sent)} in {elapsed:.0f} s from {len(SENDERS)} addresses")
        print(f"log grew {grown / 1024:.1f} KiB, {per_minute / 1024 / 1024:.3f} MiB a minute")

        seat = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        seat.bind(("127.0.0.2", ports["clientUdp"]))
        seat.settimeout(10)
        seat.sendto(handshake("BENCH01"), ("127.0.0.1", ports["serverUdp"]))
        try:
            seat.recv(65536)
            print("a seat's handshake afterwards: answered")
        except socket.timeout:
            print("a seat's handshake afterwards: not answered")
        return 0 if per_minute <= BOUND_PER_MINUTE else 1
    finally:
        if core.poll() is None:
            core.terminate()
            try:
                core.wait(timeout=30)
            except subprocess.TimeoutExpired:
                core.kill()
        if not os.environ.get("KEEP_HOME"):
            shutil.rmtree(home, ignore_errors=True)
        else:
            print(home)


if __name__ == "__main__":
    sys.exit(main())
