#!/usr/bin/env python3
"""User-space instructions per HTTP answer of the core, under callgrind, run by hand:

    bench/http_instructions.py --bin build/bin/QuorvanServer [--before OLD_BUILD]
                               [--requests 20000] [--connections 50] [--path /Client/getservertime]
                               [--top 15]

Starts each core under valgrind's callgrind on free ports of 127.0.0.1 (a home of its own, with
a 1 MiB file in its music folder), switches instruction counting on, has --connections
keep-alive connections ask --path until --requests answers came (each checked: status 200),
switches counting off and prints the instructions per answer of every thread of the core and
the --top functions (inclusive of nothing: self cost) of the new build. A count, not a time:
it does not depend on the machine's load.
"""

import argparse
import glob
import os
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchports import core_in_home, read_answer  # noqa: E402


def load(port, path, connections, requests):
    done = []
    per = requests // connections

    def client():
        count = 0
        with socket.create_connection(("127.0.0.1", port), timeout=60) as conn:
            stream = conn.makefile("rb")
            for _ in range(per):
                conn.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
                status, _, _ = read_answer(stream)
                count += status.startswith(b"HTTP/1.1 200")
        done.append(count)

    threads = [threading.Thread(target=client) for _ in range(connections)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return sum(done)


def measure(binary, args):
    with tempfile.TemporaryDirectory() as folder:
        out = os.path.join(folder, "callgrind.out")
        wrapper = ("valgrind", "--tool=callgrind", "--instr-atstart=no", f"--callgrind-out-file={out}")
        with core_in_home(binary, music={"big.mp3": b"\x01" * (1 << 20)}, wrapper=wrapper,
                          listen_seconds=180) as (core, ports, _):
            time.sleep(3)
            control(core.pid, "-i", "on")
            answered = load(ports["http"], args.path, args.connections, args.requests)
            control(core.pid, "-i", "off")
            control(core.pid, "-d")
            time.sleep(2)
            files = [f for f in glob.glob(out + ".*") if os.path.getsize(f) > 0]
            total = 0
            for name in files:
                with open(name) as f:
                    for line in f:
                        if line.startswith(("summary:", "totals:")):
                            total = max(total, int(line.split()[1]))
            top = ""
            if args.top:
                annotate = subprocess.run(["callgrind_annotate", "--inclusive=no", "--threshold=99"] + files,
                                          capture_output=True, text=True).stdout
                lines = [l for l in annotate.splitlines() if ":" in l and l.strip()[:1].isdigit()]
                top = "\n".join(lines[:args.top])
            return answered, total, top


def control(pid, *command):
    subprocess.run(["callgrind_control", *command, str(pid)], check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--before")
    parser.add_argument("--requests", type=int, default=20000)
    parser.add_argument("--connections", type=int, default=50)
    parser.add_argument("--path", default="/Client/getservertime")
    parser.add_argument("--top", type=int, default=15)
    args = parser.parse_args()
    for label, binary in (("before", args.before), ("now", args.bin)):
        if not binary:
            continue
        answered, total, top = measure(binary, args)
        print(f"{label}: {args.path} at {args.connections} keep-alive connections: {answered} answers, "
              f"{total / max(answered, 1):,.0f} user-space instructions per answer", flush=True)
        if label == "now" and top:
            print(top)


if __name__ == "__main__":
    main()
