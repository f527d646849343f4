#!/usr/bin/env python3
"""Stall probe of the updater's download, run by hand (never by CTest):

    bench/update_stall_probe.py [--bin build/bin] [--rounds 2]

Runs the real Update_Quorvan in a temporary program folder against a server on 127.0.0.1 that
sends the headers and part of the archive, then goes quiet with the connection open. Prints how
long after the last byte the updater gave the download up (target: the 10 s read limit, plus the
about one second that the transfer's progress check may lag) and its log line saying why.
"""

import argparse
import glob
import os
import shutil
import socket
import stat
import subprocess
import tempfile
import threading
import time

DECLARED_BYTES = 1 << 20
SENT_BYTES = 100_000
HOLD_S = 60


class StallingServer:
    """Answers one GET with a declared length, sends part of it, then holds the socket open."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(4)
        self.port = self.sock.getsockname()[1]
        self.last_byte = None
        self.done = threading.Event()
        threading.Thread(target=self.serve, daemon=True).start()

    def serve(self):
        try:
            conn, _ = self.sock.accept()
        except OSError:
            return
        with conn:
            request = b""
            while b"\r\n\r\n" not in request:
                chunk = conn.recv(4096)
                if not chunk:
                    return
                request += chunk
            conn.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\n"
                         + f"Content-Length: {DECLARED_BYTES}\r\n\r\n".encode() + b"r" * SENT_BYTES)
            self.last_byte = time.monotonic()
            self.done.wait(HOLD_S)

    def close(self):
        self.done.set()
        self.sock.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--rounds", type=int, default=2)
    args = parser.parse_args()
    for n in range(args.rounds):
        home = tempfile.mkdtemp(prefix="quorvan-update-stall-")
        update = os.path.join(home, "Update")
        os.makedirs(update)
        shutil.copy(os.path.join(args.bin, "Update_Quorvan"), update)
        program = os.path.join(home, "program.sh")
        with open(program, "w") as f:
            f.write("#!/bin/sh\nexit 0\n")
        os.chmod(program, os.stat(program).st_mode | stat.S_IXUSR)
        server = StallingServer()
        env = dict(os.environ, QUORVAN_UPDATER_PASS_MS="20")
        try:
            subprocess.run([os.path.join(update, "Update_Quorvan"), "1", f"http://127.0.0.1:{server.port}/",
                            "build.rar", program, program, "1048576"], env=env, timeout=HOLD_S + 60,
                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            ended = time.monotonic()
        finally:
            server.close()
        line = ""
        for log in glob.glob(os.path.join(update, "Log", "*")):
            with open(log, encoding="gb18030", errors="replace") as f:  # the log is GBK
                line = next((l.strip() for l in f if "下载失败" in l), line)
        waited = f"{ended - server.last_byte:.1f} s" if server.last_byte else "no byte was sent"
        print(f"round {n + 1}: the updater ended {waited} after the last byte; log: {line}")
        shutil.rmtree(home, ignore_errors=True)


if __name__ == "__main__":
    main()
