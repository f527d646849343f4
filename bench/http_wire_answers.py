#!/usr/bin/env python3
"""The core's HTTP answers on the wire for a table of raw requests, to compare two builds' engines:
  bench/http_wire_answers.py --bin build/bin/QuorvanServer [--before OLD_BUILD]
Starts each core in a folder of its own on free loopback ports, sends each request on a fresh
connection and prints what came back (the Date header's value masked); with --before, prints
both and the rows that differ."""

import argparse
import os
import re
import socket
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchports import core_in_home  # noqa: E402

H = "Host: 127.0.0.1\r\n"
# A connection still open this long after its answer is shown as kept open.
KEPT_OPEN_SECONDS = 2
REQUESTS = [
    ("GET 1.1 keep-alive", f"GET /Client/getservertime/1 HTTP/1.1\r\n{H}\r\n"),
    ("GET 1.1 close", f"GET /Client/getservertime/1 HTTP/1.1\r\n{H}Connection: close\r\n\r\n"),
    ("GET 1.0", "GET /Client/getservertime/1 HTTP/1.0\r\n\r\n"),
    ("GET 1.0 keep-alive", "GET /Client/getservertime/1 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n"),
    ("GET 1.1 without Host", "GET /Client/getservertime/1 HTTP/1.1\r\n\r\n"),
    ("HEAD command", f"HEAD /Client/getservertime/1 HTTP/1.1\r\n{H}\r\n"),
    ("unknown word", f"GET /Client/nosuch/1 HTTP/1.1\r\n{H}\r\n"),
    ("missing image", f"GET /client/image/none.jpg HTTP/1.1\r\n{H}\r\n"),
    ("music file", f"GET /client/music/a.mp3 HTTP/1.1\r\n{H}\r\n"),
    ("HEAD music file", f"HEAD /client/music/a.mp3 HTTP/1.1\r\n{H}\r\n"),
    ("missing update", f"GET /getupdate/updateexe/none.rar HTTP/1.1\r\n{H}\r\n"),
    ("PUT", f"PUT /Client/getservertime HTTP/1.1\r\n{H}Content-Length: 2\r\n\r\nab"),
    ("OPTIONS", f"OPTIONS /Client/getservertime HTTP/1.1\r\n{H}\r\n"),
    ("POST small", f"POST /Client/postmp3/a/b HTTP/1.1\r\n{H}Content-Length: 3\r\n\r\nabc"),
    ("POST chunked", f"POST /Client/postmp3/a/b HTTP/1.1\r\n{H}Transfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"),
    ("POST expect", f"POST /Client/postmp3/a/b HTTP/1.1\r\n{H}Content-Length: 3\r\nExpect: 100-continue\r\n\r\n"),
    ("POST without length", f"POST /Client/postmp3/a/b HTTP/1.1\r\n{H}\r\n"),
    ("pipelined", f"GET /Client/nosuch/1 HTTP/1.1\r\n{H}\r\nGET /Client/nosuch/2 HTTP/1.1\r\n{H}Connection: close\r\n\r\n"),
    ("garbage", "GARBAGE\r\n\r\n"),
    ("bad version", f"GET / HTTP/9.9\r\n{H}\r\n"),
    ("bad header", f"GET / HTTP/1.1\r\n{H}No colon here\r\n\r\n"),
    ("bad length", f"POST /Client/postmp3/a/b HTTP/1.1\r\n{H}Content-Length: x\r\n\r\n"),
    ("target 13000", f"GET /Client/echo/{'x' * 13000} HTTP/1.1\r\n{H}\r\n"),
    ("target 16100", f"GET /Client/echo/{'x' * 16100} HTTP/1.1\r\n{H}\r\n"),
    ("target 17000", f"GET /Client/echo/{'x' * 17000} HTTP/1.1\r\n{H}\r\n"),
    ("headers 17000", f"GET /Client/getservertime HTTP/1.1\r\n{H}X-Pad: {'x' * 17000}\r\n\r\n"),
]


def exchange(port, raw, expect_continue=False):
    with socket.create_connection(("127.0.0.1", port), timeout=KEPT_OPEN_SECONDS) as s:
        s.sendall(raw.encode())
        data = b""
        try:
            while True:
                chunk = s.recv(65536)
                if not chunk:
                    break
                data += chunk
                if expect_continue and b"100 Continue" in data and not data.endswith(b"abc"):
                    s.sendall(b"abc")
                    expect_continue = False
        except socket.timeout:
            data += b"<kept open>"
        except ConnectionResetError:
            data += b"<reset>"
    lines = []
    for line in data.split(b"\r\n"):
        if line.lower().startswith(b"date:"):
            line = b"Date: <masked>"
        lines.append(line)
    # The time poll's value changes from one answer to the next.
    text = re.sub(rb'"nowtime":[0-9.]+', b'"nowtime":<n>', b"\\r\\n".join(lines))
    return text[:400].decode("latin-1") + (f" ...({len(data)} bytes)" if len(text) > 400 else "")


def answers(binary):
    with core_in_home(binary, music={"a.mp3": b"ID3" + b"\0" * 97}) as (_, ports, _):
        time.sleep(0.5)
        return [exchange(ports["http"], raw, "Expect" in raw) for _, raw in REQUESTS]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--before")
    args = parser.parse_args()
    now = answers(args.bin)
    before = answers(args.before) if args.before else None
    differ = 0
    for i, (name, _) in enumerate(REQUESTS):
        print(f"== {name}")
        if before is not None and before[i] != now[i]:
            differ += 1
            print(f"  before: {before[i]}")
        print(f"  now:    {now[i]}")
    if before is not None:
        print(f"{differ} of {len(REQUESTS)} answers differ")


if __name__ == "__main__":
    main()
