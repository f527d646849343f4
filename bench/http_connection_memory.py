#!/usr/bin/env python3
"""Resident memory of the core's HTTP connections: a seat's and a console's.

    bench/http_connection_memory.py [--bin build/bin/QuorvanServer] [--seats 1000] [--consoles 50]

Starts the real QuorvanServer on free loopback ports and measures its resident memory (VmRSS)
before and while many connections are open and idle after one request each: seats from
127.0.0.2, then connections from 127.0.0.3 while that address holds a console link (its requests
may take a long-request place, with room for a cashier's long sale in the path, while they are
read). Prints kilobytes a connection for each and ends with "checks: all passed" when each costs
well under 64 KB idle.
"""

import argparse
import os
import socket
import subprocess
import sys
import tempfile
import time

from benchports import free_port, release_ports, wait_listen

SEAT_ADDRESS = "127.0.0.2"
CONSOLE_ADDRESS = "127.0.0.3"
REQUEST = b"GET /Client/getservertime HTTP/1.1\r\nHost: core\r\n\r\n"
# Connections a console road may hold at once (the core's own limit is 64).
MAX_CONSOLE_CONNECTIONS = 60


def rss_kb(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


def open_idle(port, source, count):
    """count connections from source, each after one answered request, left open."""
    conns = []
    for _ in range(count):
        s = socket.socket()
        s.bind((source, 0))
        s.connect(("127.0.0.1", port))
        s.sendall(REQUEST)
        reply = b""
        while b"\r\n\r\n" not in reply:
            chunk = s.recv(4096)
            if not chunk:
                raise RuntimeError("connection closed before an answer")
            reply += chunk
        conns.append(s)
    return conns


def settle(pid, seconds=1.0):
    time.sleep(seconds)
    return rss_kb(pid)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--seats", type=int, default=1000)
    parser.add_argument("--consoles", type=int, default=50)
    args = parser.parse_args()
    consoles = min(args.consoles, MAX_CONSOLE_CONNECTIONS)

    home = tempfile.mkdtemp(prefix="quorvan-connmem-")
    http, console = free_port(), free_port()
    with open(os.path.join(home, "VexoServer.Ini"), "w", newline="\r\n") as ini:
        ini.write(f"[Settings]\nServerPort_Console={console}\nVoicePort={free_port()}\nBillingPort={free_port()}\n"
                  f"ServerHttpPort={http}\nServerUdpPort={free_port()}\nClientUdpPort={free_port()}\n"
                  f"ControlUdpPort={free_port()}\nLocalIp=127.0.0.1\n[AutoMusic]\nIsAutoMusic=0\n")
    release_ports()
    core = subprocess.Popen([args.bin, "--home", home], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    failed = []
    try:
        if not wait_listen(http, 20) or not wait_listen(console, 20):
            print("the core did not listen")
            return 1
        # Warm up: the engine's threads and a first request of each kind.
        open_idle(http, SEAT_ADDRESS, 20)
        base = settle(core.pid, 6.0)  # the warm-up connections are closed after 5 s idle

        seats = open_idle(http, SEAT_ADDRESS, args.seats)
        seat_kb = (settle(core.pid) - base) / args.seats
        for s in seats:
            s.close()
        after_seats = settle(core.pid, 6.0)

        link = socket.socket()
        link.bind((CONSOLE_ADDRESS, 0))
        link.connect(("127.0.0.1", console))
        time.sleep(0.5)  # the core takes the link in on its main thread
        before = rss_kb(core.pid)
        desks = open_idle(http, CONSOLE_ADDRESS, consoles)
        console_kb = (settle(core.pid) - before) / consoles
        for s in desks:
            s.close()
        link.close()

        print(f"idle core RSS {base} KB; after the seats left {after_seats} KB")
        print(f"seat connection, idle after one request: {seat_kb:.1f} KB ({args.seats} connections)")
        print(f"console-road connection, idle after one request: {console_kb:.1f} KB ({consoles} connections)")
        if not seat_kb < 64:
            failed.append("a seat's connection costs more than 64 KB")
        # An idle connection holds no buffer, a console's neither: a long-request place (and its
        # memory) is taken only while a long request is read.
        if not console_kb < 64:
            failed.append("a console's idle connection costs more than 64 KB")
    finally:
        core.terminate()
        core.wait(10)
    print("checks: all passed" if not failed else "checks failed: " + "; ".join(failed))
    return 0 if not failed else 1


if __name__ == "__main__":
    sys.exit(main())
