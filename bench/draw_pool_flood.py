#!/usr/bin/env python3
"""Stale draw-pool pieces from the billing link, run by hand (never by CTest):

    bench/draw_pool_flood.py [--bin build/bin/QuorvanServer] [--pieces 1000000] [--settle 10]

Starts the real QuorvanServer on free ports of 127.0.0.1 in a temporary program folder, with this
script as its billing interface. While no draw runs, sends --pieces draw-pool pieces (0x20618) of a
query the core never asked (tag "CPO" and 26 digits, a one-seat pool as its text), as fast as the
core reads them. Prints the core's resident memory before, at its peak during the flood and
--settle seconds after the core read the last piece, and the log lines about dropped pieces with
the pieces they count (one more piece after that lets the last line count the flood's tail). Run it with the old build's binary as --bin to compare.
"""

import argparse
import fcntl
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import termios
import threading
import time

from benchports import free_port, release_ports, wait_listen, write_core_ini
from floodkit import packet, rss_kb

MSG_BIL_DRAW_POOL_CHUNK = 0x20618
BATCH = 4096
SAMPLE_GAP_S = 0.05


def short_string(text, width):
    data = text.encode()[:width]
    return bytes([len(data)]) + data.ljust(width, b"\0")


def stale_piece(number):
    body = short_string("CPO%026d" % number, 30) + struct.pack("<iB", 1, 1)
    body += short_string('[{"pcname":"PC09","cardid":"Z9"}]', 255)
    assert len(body) == 292
    return packet(MSG_BIL_DRAW_POOL_CHUNK, 0, body)


def unsent_bytes(sock):
    """Bytes written on sock that the peer has not taken yet."""
    return struct.unpack("i", fcntl.ioctl(sock, termios.TIOCOUTQ, b"\0\0\0\0"))[0]


def dropped_lines(home):
    """(lines, pieces they count) of the core's log about dropped draw-pool pieces."""
    lines = counted = 0
    for folder, _, files in os.walk(os.path.join(home, "Log")):
        for name in files:
            with open(os.path.join(folder, name), encoding="gbk", errors="replace") as log:
                for line in log:
                    if "draw pool piece dropped" in line:
                        lines += 1
                        more = re.search(r"\[(\d+) more not logged\]", line)
                        counted += 1 + (int(more.group(1)) if more else 0)
    return lines, counted


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--pieces", type=int, default=1_000_000)
    parser.add_argument("--settle", type=float, default=10.0)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="quorvan-drawpool-")
    billing = socket.socket()
    billing.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    billing_port = free_port()
    ports = write_core_ini(home, {"billing": billing_port})
    release_ports()
    billing.bind(("127.0.0.1", billing_port))
    billing.listen(1)
    billing.settimeout(60)
    core = subprocess.Popen([os.path.abspath(args.bin), "--home", home],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        link, _ = billing.accept()
        wait_listen(ports["http"])
        time.sleep(2)
        before = rss_kb(core.pid)

        peak = [before]
        stop = threading.Event()

        def sample():
            while not stop.is_set():
                peak[0] = max(peak[0], rss_kb(core.pid))
                time.sleep(SAMPLE_GAP_S)

        sampler = threading.Thread(target=sample, daemon=True)
        sampler.start()
        start = time.monotonic()
        for first in range(0, args.pieces, BATCH):
            link.sendall(b"".join(stale_piece(n) for n in range(first, min(first + BATCH, args.pieces))))
        while unsent_bytes(link) > 0:
            time.sleep(0.02)
        elapsed = time.monotonic() - start
        time.sleep(args.settle)
        stop.set()
        sampler.join()
        after = rss_kb(core.pid)
        # One more piece after the log's one-second window, so its line counts the flood's tail.
        link.sendall(stale_piece(args.pieces))
        time.sleep(2)
        lines, counted = dropped_lines(home)
        print(f"{args.pieces} stale pieces read by the core in {elapsed:.1f} s")
        print(f"RSS before {before / 1024:.1f} MB, peak {peak[0] / 1024:.1f} MB, "
              f"{args.settle:.0f} s after {after / 1024:.1f} MB")
        print(f"log: {lines} lines about dropped pieces, counting {counted} of the {args.pieces + 1} sent")
        link.close()
    finally:
        core.terminate()
        core.wait(timeout=60)
        billing.close()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
