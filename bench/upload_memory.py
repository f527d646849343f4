#!/usr/bin/env python3
"""The core's memory and disk under stalled song uploads, run by hand:

    bench/upload_memory.py --bin build/bin/QuorvanServer [--before OLD_BUILD]
                           [--uploads 20 --sources 1 --mb 40] [--hold 6]

For each build: starts the real QuorvanServer on free ports of 127.0.0.1 (a home of its own),
then opens --uploads song uploads (POST .../postmp3, each declaring 50,000,000 bytes) from
--sources loopback addresses (127.0.0.10 on), sends --mb MB on each and keeps each alive with
1 KB every 2 s for --hold seconds; meanwhile a seat on another address (127.0.0.3) uploads a
3 MB song. Prints per build: the core's resident memory before, at its peak (VmHWM) and after
the uploads closed, the bytes in its upload folder at the peak, how many uploads were refused
(answered or closed before their bytes were taken), and the seat's answer ({"status":1}:
stored).
"""

import argparse
import os
import socket
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchports import core_in_home, http_body, status_kb  # noqa: E402

DECLARED = 50_000_000
AUDIT_FOLDER = "未审核歌曲"


def folder_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.path.getsize(os.path.join(root, name))
            except OSError:
                pass
    return total


class Upload(threading.Thread):
    def __init__(self, port, source, mb, song):
        super().__init__(daemon=True)
        self.port, self.source, self.mb, self.song = port, source, mb, song
        self.sent_all = threading.Event()
        self.refused = False
        self.stop = threading.Event()

    def run(self):
        try:
            s = socket.socket()
            s.bind((self.source, 0))
            s.connect(("127.0.0.1", self.port))
            s.sendall(f"POST /Client/postmp3/singer/{self.song} HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                      f"Content-Length: {DECLARED}\r\n\r\n".encode())
            block = b"\xff" * (1 << 20)
            s.settimeout(30)
            for _ in range(self.mb):
                s.sendall(block)
            self.sent_all.set()
            while not self.stop.wait(2):
                s.sendall(b"\0" * 1024)
            s.close()
        except OSError:
            self.refused = True
            self.sent_all.set()


def seat_upload(port):
    body = b"ID3" + b"\x01" * (3 * 1024 * 1024)
    try:
        answer = http_body(port, "/Client/postmp3/seat/song", timeout=30, source="127.0.0.3", method="POST", body=body)
        return answer if answer is not None else ""
    except OSError as e:
        return f"failed: {e}"


def run(binary, args):
    settings = "MusicDir={}\n"
    with tempfile.TemporaryDirectory() as music:
        os.makedirs(os.path.join(music, AUDIT_FOLDER))
        with core_in_home(binary, settings=settings.format(music)) as (core, ports, _):
            time.sleep(1)
            idle = status_kb(core.pid, "VmRSS")
            uploads = [Upload(ports["http"], f"127.0.0.{10 + i % args.sources}", args.mb, f"s{i}")
                       for i in range(args.uploads)]
            for upload in uploads:
                upload.start()
            for upload in uploads:
                upload.sent_all.wait(300)
            seat = seat_upload(ports["http"])
            time.sleep(args.hold)
            peak = status_kb(core.pid, "VmHWM")
            held = status_kb(core.pid, "VmRSS")
            disk = folder_bytes(music)
            refused = sum(u.refused for u in uploads)
            for upload in uploads:
                upload.stop.set()
            for upload in uploads:
                upload.join(30)
            time.sleep(7)
            after = status_kb(core.pid, "VmRSS")
            left = folder_bytes(os.path.join(music, AUDIT_FOLDER))
            return idle, peak, held, after, disk, refused, seat, left


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--before")
    parser.add_argument("--uploads", type=int, default=20)
    parser.add_argument("--sources", type=int, default=1)
    parser.add_argument("--mb", type=int, default=40)
    parser.add_argument("--hold", type=float, default=6)
    args = parser.parse_args()
    for label, binary in (("before", args.before), ("now", args.bin)):
        if not binary:
            continue
        idle, peak, held, after, disk, refused, seat, left = run(binary, args)
        print(f"{label}: {args.uploads} uploads of {args.mb} MB from {args.sources} address(es): RSS idle "
              f"{idle / 1024:.1f} MB, peak {peak / 1024:.1f} MB, while held {held / 1024:.1f} MB, 7 s after they "
              f"closed {after / 1024:.1f} MB; upload files at the peak {disk / 1e6:.1f} MB; {refused} refused; "
              f"the other seat's 3 MB upload: {seat}; left in the upload folder after: {left / 1e6:.1f} MB",
              flush=True)


if __name__ == "__main__":
    main()
