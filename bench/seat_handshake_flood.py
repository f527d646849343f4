#!/usr/bin/env python3
"""Load test of the core's seat channel under a datagram flood, run by hand (never by CTest):

    bench/seat_handshake_flood.py [--bin build/bin/QuorvanServer] [--seconds 10] [--limit-ms 1000]

Starts the real QuorvanServer on free ports of 127.0.0.1 in a temporary program folder. One
process floods the seat port from 127.0.0.2 at full speed with handshakes for --seconds, while a
seat at 127.0.0.1 shakes hands every 0.2 s. Prints how many handshakes were answered and the
slowest answer; exits with 1 when any handshake was not answered within --limit-ms.
Loopback only; bounded in time (the flood ends after --seconds) and in count.
"""

import argparse
import multiprocessing
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

from benchports import release_ports, write_core_ini
from floodkit import flood_datagrams, handshake

HANDSHAKE_GAP_S = 0.2


def shake_hands(sock, server_port, limit_s):
    """Seconds until the answer, or None when none came within limit_s."""
    try:
        while True:
            sock.recv(65536)
    except BlockingIOError:
        pass
    start = time.monotonic()
    sock.sendto(handshake("SEAT01"), ("127.0.0.1", server_port))
    sock.settimeout(limit_s)
    try:
        sock.recv(65536)
        return time.monotonic() - start
    except socket.timeout:
        return None
    finally:
        sock.setblocking(False)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--seconds", type=int, default=10)
    parser.add_argument("--limit-ms", type=int, default=1000)
    args = parser.parse_args()
    limit_s = args.limit_ms / 1000.0

    home = tempfile.mkdtemp(prefix="quorvan-seatflood-")
    ports = write_core_ini(home)
    release_ports()
    core = subprocess.Popen([args.bin, "--home", home], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    stop = multiprocessing.Event()
    sent = multiprocessing.Value("q", 0)
    flooder = multiprocessing.Process(target=flood_datagrams,
                                      args=(ports["serverUdp"], "127.0.0.2", handshake("FLOOD"), stop, sent))
    try:
        seat = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        seat.bind(("127.0.0.1", ports["clientUdp"]))
        seat.setblocking(False)
        for _ in range(200):
            if shake_hands(seat, ports["serverUdp"], 0.1) is not None:
                break
        else:
            print("the core did not answer a handshake at start", file=sys.stderr)
            return 2

        flooder.start()
        delays = []
        end = time.monotonic() + args.seconds
        while time.monotonic() < end:
            delays.append(shake_hands(seat, ports["serverUdp"], limit_s))
            time.sleep(HANDSHAKE_GAP_S)
        stop.set()
        flooder.join()
        answered = [d for d in delays if d is not None]
        worst = max(answered) * 1000 if answered else float("nan")
        print(f"flood from 127.0.0.2: {sent.value} datagrams in {args.seconds} s; seat 127.0.0.1: "
              f"{len(answered)}/{len(delays)} handshakes answered within {args.limit_ms} ms, slowest {worst:.1f} ms")
        return 0 if len(answered) == len(delays) else 1
    finally:
        stop.set()
        if flooder.is_alive():
            flooder.join()
        core.terminate()
        core.wait(timeout=30)
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
