#!/usr/bin/env python3
"""Flood bench of the voice program, run by hand (never by CTest):

    bench/voice_flood.py [--bin build/bin/Voxhall] [--mib 40]

Starts the real Voxhall on a free port of 127.0.0.1 in a temporary program folder, sends --mib
MiB of valid heartbeats on one connection and as much junk on another, and prints the program's
peak resident memory, its log's size, whether a play request right after is still served, and
how long it takes to exit after SIGTERM sent in the middle of a second flood. Then it sends
--downloads download records of 137 stock files each, every one naming another server (127.0.x.y,
nothing listening), and prints the memory and log size before and after them.
"""

import argparse
import os
import shutil
import socket
import struct
import subprocess
import tempfile
import time

from benchports import free_port, release_ports
from floodkit import heartbeat_and_junk_floods, log_bytes, packet, rss_kb

MSG_VOI_HEARTBEAT = 0x20400
MSG_VOI_PLAY = 0x20401
MSG_VOI_PLAY_DONE = 0x20402
MSG_VOI_DOWNLOAD = 0x20406


def short_string(text, size):
    data = text.encode()
    return bytes([len(data)]) + data.ljust(size, b"\0")


def play_packet(ident, play_info):
    body = short_string(ident, 30) + bytes([3, 1, 0, 100, 0]) + short_string("", 30) + play_info.encode().ljust(1801, b"\0")
    return packet(MSG_VOI_PLAY, 0, body)


def download_packet(kind, folder, url):
    return packet(MSG_VOI_DOWNLOAD, 0, bytes([kind]) + short_string(folder, 20) + short_string(url, 100))


def download_flood(process, home, port, records):
    """Memory and log size before and after records kind-3 download records, each naming another
    server; a play request behind them on the same connection marks the end of their reading."""
    before, log_before = rss_kb(process.pid), log_bytes(home)
    flood = b"".join(download_packet(3, "x", f"http://127.0.{i // 250 % 250}.{i % 250 + 1}:9/v{i}/")
                     for i in range(records))
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(flood + play_packet("DLFLOOD", "2,short.wav,,0"))
        s.settimeout(120)
        data = b""
        while MSG_VOI_PLAY_DONE.to_bytes(4, "little") not in data:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    read = time.monotonic() - start
    time.sleep(2)
    after, log_after = rss_kb(process.pid), log_bytes(home)
    print(f"{records} download records ({len(flood) / 1e6:.1f} MB) read in {read:.1f} s: "
          f"resident {before / 1024:.1f} -> {after / 1024:.1f} MiB, log {log_before} -> {log_after} bytes")


def write_wave(path, ms):
    rate = 8000
    samples = rate * ms // 1000
    data = b"".join(struct.pack("<h", 4000 if (i // 20) % 2 else -4000) for i in range(samples))
    header = b"RIFF" + struct.pack("<I", 36 + len(data)) + b"WAVEfmt " + struct.pack("<IHHIIHH", 16, 1, 1, rate, rate * 2, 2, 16)
    with open(path, "wb") as f:
        f.write(header + b"data" + struct.pack("<I", len(data)) + data)


def play_served(port, timeout=30.0):
    """Seconds from a play request to its done report on a fresh connection (None: never)."""
    start = time.monotonic()
    with socket.create_connection(("127.0.0.1", port)) as s:
        s.sendall(play_packet("FLOODCHK", "2,short.wav,,0"))
        s.settimeout(timeout)
        data = b""
        try:
            while time.monotonic() - start < timeout:
                chunk = s.recv(65536)
                if not chunk:
                    return None
                data += chunk
                while len(data) >= 8:
                    code, = struct.unpack("<i", data[:4])
                    size = {MSG_VOI_PLAY_DONE: 40, 0x20403: 16, 0x20408: 40, 0x20411: 12}.get(code, 8)
                    if len(data) < size:
                        break
                    if code == MSG_VOI_PLAY_DONE:
                        return time.monotonic() - start
                    data = data[size:]
        except socket.timeout:
            return None
    return None


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "Voxhall"))
    parser.add_argument("--mib", type=int, default=40)
    parser.add_argument("--downloads", type=int, default=30000)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="quorvan-voice-flood-")
    os.makedirs(os.path.join(home, "DefaultVoice"))
    write_wave(os.path.join(home, "DefaultVoice", "short.wav"), 300)
    port = free_port()
    with open(os.path.join(home, "Voice.Ini"), "w", newline="\r\n") as ini:
        ini.write(f"[Settings]\nServerPort={port}\n")
    release_ports()
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    process = subprocess.Popen([os.path.abspath(args.bin), "--home", home], env=env,
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            try:
                socket.create_connection(("127.0.0.1", port)).close()
                break
            except OSError:
                time.sleep(0.1)

        def probe():
            delay = play_served(port)
            print(f"a play request right after: done in {delay:.2f} s" if delay is not None else
                  "a play request right after: never done")

        if args.downloads > 0:
            download_flood(process, home, port, args.downloads)
        peak = heartbeat_and_junk_floods(process, home, port, args.mib, packet(MSG_VOI_HEARTBEAT), probe)
        print(f"peak resident memory over both floods: {peak / 1024:.1f} MiB")
    finally:
        if process.poll() is None:
            process.kill()
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
