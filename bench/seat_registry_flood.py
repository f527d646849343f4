#!/usr/bin/env python3
"""The core's seat registry under handshakes from ever new addresses, run by hand (never by CTest):

    bench/seat_registry_flood.py [--bin build/bin/QuorvanServer] [--before OLD_BIN] [--addresses 320000]

For each build (--before first when given), starts the real QuorvanServer on free ports of
127.0.0.1 in a temporary program folder, sends one first handshake from each of --addresses
loopback addresses (127.3.0.1 on, 62,500 in each 127.N), paced in batches, then requests one song from a seat and
stops the core with SIGTERM. A socket bound to the seats' port on every address counts what
the core sends the seats. Prints the core's resident memory before and after, the handshakes
answered, the song-change notices one song request sent, the log's growth and the stop's time.
Loopback only; bounded in count.
"""

import argparse
import os
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

from benchports import http_body, release_ports, wait_listen, write_core_ini
from floodkit import handshake, log_bytes, rss_kb, udp_socket_drops

BATCH = 500
BATCH_GAP_S = 0.01


class VoicePeer:
    """Takes the core's voice link and reads what comes: a song request needs the link up."""

    def __init__(self, port):
        self.server = socket.create_server(("127.0.0.1", port))
        self.server.settimeout(0.2)
        self.stop = False
        self.thread = threading.Thread(target=self.loop)
        self.thread.start()

    def loop(self):
        conns = []
        while not self.stop:
            try:
                conn, _ = self.server.accept()
                conn.setblocking(False)
                conns.append(conn)
            except socket.timeout:
                pass
            for c in conns:
                try:
                    c.recv(65536)
                except OSError:
                    pass
        for c in conns:
            c.close()

    def close(self):
        self.stop = True
        self.thread.join()
        self.server.close()


class Sink:
    """Counts the datagrams the core sends to the seats' port, by code."""

    def __init__(self, port):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)
        self.sock.bind(("0.0.0.0", port))
        self.port = port
        self.sock.settimeout(0.2)
        self.counts = {}
        self.stop = False
        self.thread = threading.Thread(target=self.loop)
        self.thread.start()

    def loop(self):
        while not self.stop:
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                continue
            if len(data) >= 4:
                code = struct.unpack("<i", data[:4])[0]
                self.counts[code] = self.counts.get(code, 0) + 1

    def total(self):
        """What reached the port: read, or dropped by the kernel for a full buffer."""
        return sum(self.counts.values()) + udp_socket_drops(self.port)

    def close(self):
        self.stop = True
        self.thread.join()
        self.sock.close()


def settle(sink, quiet_s=1.0):
    last, since = -1, time.monotonic()
    while time.monotonic() - since < quiet_s:
        now = sink.total()
        if now != last:
            last, since = now, time.monotonic()
        time.sleep(0.05)


def run(label, binary, addresses):
    home = tempfile.mkdtemp(prefix="quorvan-registry-")
    ports = write_core_ini(home)
    release_ports()
    sink = Sink(ports["clientUdp"])
    voice = VoicePeer(ports["voice"])
    core = subprocess.Popen([os.path.abspath(binary), "--home", home],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_listen(ports["http"]):
            print(f"{label}: the core did not start", flush=True)
            return
        shake = handshake("MADE-UP")
        seat = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        seat.bind(("127.0.0.2", 0))
        for _ in range(100):
            seat.sendto(handshake("PC02"), ("127.0.0.1", ports["serverUdp"]))
            time.sleep(0.05)
            if sink.total():
                break
        settle(sink)
        rss_before = rss_kb(core.pid)
        log_before = log_bytes(home)
        answers_before = sink.total()
        start = time.monotonic()
        for i in range(addresses):
            s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            s.bind((f"127.{3 + i // 62500}.{i // 250 % 250}.{i % 250 + 1}", 0))
            s.sendto(shake, ("127.0.0.1", ports["serverUdp"]))
            s.close()
            if i % BATCH == BATCH - 1:
                time.sleep(BATCH_GAP_S)
        sent_s = time.monotonic() - start
        settle(sink, 2.0)
        answers = sink.total() - answers_before
        rss_after = rss_kb(core.pid)
        time.sleep(1)  # the voice link up
        notices_before = sink.total()
        body = http_body(ports["http"], '/Client/CallMusic/PC02//127.0.0.2/song/singer/180/"http:%2F%2Fsongs%2Fs.mp3"',
                         source="127.0.0.2")
        settle(sink, 2.0)
        notices = sink.total() - notices_before
        log_growth = log_bytes(home) - log_before
        stop = time.monotonic()
        core.send_signal(signal.SIGTERM)
        core.wait(timeout=60)
        stop_s = time.monotonic() - stop
        print(f"{label}: {addresses} addresses' handshakes sent in {sent_s:.1f} s, {answers} answered; "
              f"RSS {rss_before / 1024:.1f} -> {rss_after / 1024:.1f} MB; one song request (answer {body!r}) "
              f"sent {notices} datagrams to the seats; log +{log_growth / 1024:.1f} KiB; SIGTERM to exit {stop_s:.2f} s",
              flush=True)
    finally:
        if core.poll() is None:
            core.kill()
            core.wait()
        sink.close()
        voice.close()
        shutil.rmtree(home, ignore_errors=True)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--before")
    parser.add_argument("--addresses", type=int, default=320000)
    args = parser.parse_args()
    if args.before:
        run("before", args.before, args.addresses)
    run("now", args.bin, args.addresses)


if __name__ == "__main__":
    main()
