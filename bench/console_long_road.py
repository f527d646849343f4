#!/usr/bin/env python3
"""The consoles' long requests while one other PC holds every HTTP connection it can, run by hand:

    bench/console_long_road.py --bin build/bin/QuorvanServer [--before OLD_BUILD]
                               [--connections 3000] [--sales 6] [--requests 20]

For each build: starts the real QuorvanServer on free ports of 127.0.0.1 (a home of its own),
opens a console link (a TCP connection to the console port, which makes its address a console's)
from 127.0.0.1, the console, and from 127.0.0.3, the other PC. The other PC then holds up to
--connections HTTP connections, each with a long request it never finishes (20 KB of a sale's
path, a byte more every 2 s), and opens a new one whenever one is closed. Meanwhile the console
sends --requests short requests and --sales sales of 300 goods lines (about 155 KB each in the
path, as the console sends them), each on its own connection. Prints per build: the other PC's
connections held at the end, the console's answers and sales stored (answered "1"), and the
core's log lines about the other PC's connections.
"""

import argparse
import json
import os
import socket
import sys
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchports import core_in_home, http_body, wait_listen  # noqa: E402

CONSOLE = "127.0.0.1"
OTHER_PC = "127.0.0.3"
KEEP_ALIVE_SECONDS = 2


def sale_path(order):
    lines = []
    for i in range(300):
        lines.append({"ListId": i + 1, "GoodsId": i + 1, "Price": 1.50, "Count": 1, "Sum": 1.50,
                      "GoodsName": f"康师傅红烧牛肉面经典加量装一百二十克袋装第{i}号", "GoodsCode": f"69{10000000000 + i}",
                      "GoodsPY": "KSF", "GoodsType": "方便食品与休闲零食"})
    sale = {"CounterId": 7, "ID": order, "Sum": 450.00, "in": 450.00, "Out": 0.00, "UserId": "张三",
            "UserName": "张三", "ListInfo": lines}
    text = json.dumps(sale, ensure_ascii=False, separators=(",", ":"))
    return "/Iapplication/setonesellofjson/" + urllib.parse.quote(text, safe="-_.~")


def request(port, target, source):
    """The body of a GET from source, or None when it was not answered."""
    try:
        return http_body(port, target, timeout=10, source=source)
    except OSError:
        return None


class OtherPc:
    """Holds up to count connections with unfinished long requests, opening new ones as they close."""

    def __init__(self, port, count):
        self.port, self.count = port, count
        self.open = []
        self.opened = 0
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)

    def connect(self):
        try:
            s = socket.socket()
            s.bind((OTHER_PC, 0))
            s.settimeout(1)
            s.connect(("127.0.0.1", self.port))
            s.sendall(b"GET /Iapplication/setonesellofjson/" + b"x" * 20000)
            s.setblocking(False)
            self.opened += 1
            return s
        except OSError:
            return None

    def run(self):
        last_keep = time.monotonic()
        while not self.stop.is_set():
            alive = []
            for s in self.open:
                try:
                    if s.recv(65536) == b"":
                        s.close()
                        continue
                except BlockingIOError:
                    pass
                except OSError:
                    s.close()
                    continue
                alive.append(s)
            self.open = alive
            if time.monotonic() - last_keep >= KEEP_ALIVE_SECONDS:
                last_keep = time.monotonic()
                for s in self.open:
                    try:
                        s.send(b"x")
                    except OSError:
                        pass
            for _ in range(min(200, self.count - len(self.open))):
                s = self.connect()
                if s is not None:
                    self.open.append(s)
            time.sleep(0.05)
        for s in self.open:
            s.close()


def run(binary, args):
    with core_in_home(binary) as (_, ports, home):
        if not wait_listen(ports["console"]):
            sys.exit(f"{binary}: the core did not listen")
        links = [socket.create_connection(("127.0.0.1", ports["console"]), source_address=(source, 0))
                 for source in (CONSOLE, OTHER_PC)]
        try:
            time.sleep(1)  # the links are taken in
            other = OtherPc(ports["http"], args.connections)
            other.thread.start()
            time.sleep(args.settle)
            answered = sum(request(ports["http"], "/Client/getservertime", CONSOLE) is not None
                           for _ in range(args.requests))
            stored = 0
            for i in range(args.sales):
                stored += request(ports["http"], sale_path(f"0300726121510{int(time.time())}{i:03d}"), CONSOLE) == "1"
            held = len(other.open)
            other.stop.set()
            other.thread.join()
            return {"held": held, "opened": other.opened, "answered": answered, "stored": stored,
                    "log": log_lines(home)}
        finally:
            for link in links:
                link.close()


def log_lines(home):
    """The core's log lines about the other PC's HTTP connections and requests, and their count."""
    lines = []
    for root, _, files in os.walk(os.path.join(home, "Log")):
        for name in files:
            with open(os.path.join(root, name), "rb") as f:
                for raw in f:
                    line = raw.decode("gbk", "replace").rstrip()
                    if OTHER_PC in line and "HandleRequest" in line:
                        lines.append(line)
    return lines


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--before")
    parser.add_argument("--connections", type=int, default=3000)
    parser.add_argument("--sales", type=int, default=6)
    parser.add_argument("--requests", type=int, default=20)
    parser.add_argument("--settle", type=float, default=5, help="seconds the other PC holds before the console asks")
    args = parser.parse_args()
    for label, binary in (("before", args.before), ("now", args.bin)):
        if not binary:
            continue
        result = run(binary, args)
        print(f"{label}: other PC holds {result['held']} connections ({result['opened']} opened); console answered "
              f"{result['answered']} of {args.requests}, sales of 300 lines stored {result['stored']} of {args.sales}; "
              f"{len(result['log'])} log lines about the other PC", flush=True)
        for line in result["log"][:6]:
            print("   ", line[:200])


if __name__ == "__main__":
    main()
