#!/usr/bin/env python3
"""Seats' answers while connections pipeline requests for missing songs, run by hand:

    bench/http_pipelined_misses.py --bin build/bin/QuorvanServer [--before OLD_BUILD]
                                   [--files 20000] [--seats 25] [--flooders 1,4]
                                   [--per-packet 300] [--seconds 10] [--requests 1000]

For each build: starts the real QuorvanServer on free ports of 127.0.0.1 (a home of its own)
with --files songs in its music folder. First the cost of one request, without other load: on
one keep-alive connection, --requests round trips each for a song named as on disk (a hit), the
same names in upper case (found without case) and missing names (a miss), then each kind
pipelined in one send (the server's time per request, without the client's round trip). Then, for
each count in --flooders, that many connections from 127.0.0.1 send --per-packet requests for
missing songs in one packet, read the answers and send the next, for --seconds, while --seats
seats on 127.0.0.2, 127.0.0.3, ... each ask getservertime once a second on a new connection and
wait 3 s for the answer. Prints per build and case: the seats' requests, those answered within
3 s, their median, 99th percentile and worst time, and the misses answered a second.
"""

import argparse
import multiprocessing
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchports import core_in_home, http_body  # noqa: E402

SEAT_WAIT_S = 3.0
SEAT_POLL_S = 1.0
NOT_FOUND = b"404 Not found"
HEAD = "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def song_name(i):
    return f"Singer {i % 500:03d} - Song {i:05d}.mp3"


def read_answers(sock, count, marker=None):
    """Reads until count answers came (each ends its head with a blank line and carries marker
    when given); returns False when the connection closed first."""
    marker = marker or b"\r\n\r\n"
    seen, carry = 0, b""
    while seen < count:
        chunk = sock.recv(1 << 20)
        if not chunk:
            return False
        data = carry + chunk
        seen += data.count(marker)
        carry = data[-(len(marker) - 1):]
    return True


def round_trips(port, targets):
    """Per target, the microseconds of one request and its answer on a keep-alive connection."""
    times = []
    with socket.create_connection(("127.0.0.1", port)) as s:
        for target in targets:
            start = time.perf_counter()
            s.sendall(f"GET {target} {HEAD}".encode())
            if not read_answers(s, 1, b"</HTML>" if "nosuch" in target else b"\r\n\r\nx"):
                raise SystemExit("the core closed the connection")
            times.append((time.perf_counter() - start) * 1e6)
    return times


def pipelined_us(port, targets, marker):
    """Microseconds per request when the targets' requests come in one send."""
    packet = "".join(f"GET {target} {HEAD}" for target in targets).encode()
    with socket.create_connection(("127.0.0.1", port)) as s:
        start = time.perf_counter()
        s.sendall(packet)
        read_answers(s, len(targets), marker)
        return (time.perf_counter() - start) * 1e6 / len(targets)


def flooder(port, per_packet, seconds, answered):
    """One connection pipelining misses, a packet at a time, for seconds."""
    packet = "".join(f"GET /client/music/nosuch{i}.mp3 {HEAD}" for i in range(per_packet)).encode()
    end = time.monotonic() + seconds
    s = None
    while time.monotonic() < end:
        try:
            if s is None:
                s = socket.create_connection(("127.0.0.1", port))
            s.sendall(packet)
            if read_answers(s, per_packet, NOT_FOUND):
                with answered.get_lock():
                    answered.value += per_packet
                continue
        except OSError:
            pass
        if s is not None:
            s.close()
        s = None
    if s is not None:
        s.close()


def seat(port, source, seconds, offset, results):
    """A seat asking getservertime once a second, each time on a new connection."""
    time.sleep(offset)
    end = time.monotonic() + seconds - offset
    while time.monotonic() < end:
        begun = time.monotonic()
        took = None
        try:
            if http_body(port, "/Client/getservertime", timeout=SEAT_WAIT_S, source=source) is not None:
                took = time.monotonic() - begun
        except OSError:
            pass
        results.append(took if took is not None and took <= SEAT_WAIT_S else None)
        time.sleep(max(0.0, SEAT_POLL_S - (time.monotonic() - begun)))


def flood_case(port, args, flooders):
    answered = multiprocessing.Value("q", 0)
    procs = [multiprocessing.Process(target=flooder, args=(port, args.per_packet, args.seconds, answered))
             for _ in range(flooders)]
    for p in procs:
        p.start()
    results = []
    seats = [threading.Thread(target=seat, args=(port, f"127.0.0.{2 + i}", args.seconds,
                                                  SEAT_POLL_S * i / args.seats, results))
             for i in range(args.seats)]
    for t in seats:
        t.start()
    for t in seats:
        t.join()
    for p in procs:
        p.join()
    times = sorted(r * 1000 for r in results if r is not None)
    p99 = times[min(len(times) - 1, int(len(times) * 0.99))] if times else float("nan")
    return {"requests": len(results), "answered": len(times),
            "median": statistics.median(times) if times else float("nan"), "p99": p99,
            "worst": times[-1] if times else float("nan"), "misses": answered.value / args.seconds}


def run(binary, args):
    music = {song_name(i): b"x" for i in range(args.files)}
    with core_in_home(binary, music=music) as (_, ports, _home):
        port = ports["http"]
        round_trips(port, ["/client/music/nosuch.mp3"] * 20)  # the first look at the folder
        n = args.requests
        targets = {
            "hit": [f"/client/music/{song_name(i * 7 % args.files)}".replace(" ", "%20") for i in range(n)],
            "hit in another case": [f"/client/music/{song_name(i * 7 % args.files).upper()}".replace(" ", "%20")
                                    for i in range(n)],
            "miss": [f"/client/music/nosuch{i}.mp3" for i in range(n)],
        }
        costs = {kind: round_trips(port, t) for kind, t in targets.items()}
        pipelined = {kind: pipelined_us(port, t, NOT_FOUND if kind == "miss" else b"\r\n\r\nx")
                     for kind, t in targets.items()}
        floods = {k: flood_case(port, args, k) for k in args.flooders}
        return costs, pipelined, floods


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", required=True)
    parser.add_argument("--before")
    parser.add_argument("--files", type=int, default=20000)
    parser.add_argument("--seats", type=int, default=25)
    parser.add_argument("--flooders", default="1,4")
    parser.add_argument("--per-packet", type=int, default=300)
    parser.add_argument("--seconds", type=float, default=10)
    parser.add_argument("--requests", type=int, default=1000)
    args = parser.parse_args()
    args.flooders = [int(x) for x in args.flooders.split(",")]
    builds = [("build before", os.path.join(args.before, "bin", "QuorvanServer"))] if args.before else []
    builds.append(("this build", args.bin))
    print(f"{args.files} songs in the music folder, {args.seats} seats (getservertime once a second, "
          f"{SEAT_WAIT_S:.0f} s wait), {args.per_packet} misses a packet, {args.seconds:.0f} s a case; "
          f"load average {os.getloadavg()[0]:.1f}")
    for name, binary in builds:
        costs, pipelined, floods = run(binary, args)
        print(f"\n{name} ({binary})")
        for kind, times in costs.items():
            print(f"  one {kind}: round trip median {statistics.median(times):.0f} us, mean "
                  f"{statistics.mean(times):.0f} us ({len(times)}); pipelined {pipelined[kind]:.1f} us each")
        for k, r in floods.items():
            print(f"  {k} pipelining connection(s): seats answered within {SEAT_WAIT_S:.0f} s {r['answered']} of "
                  f"{r['requests']}, median {r['median']:.1f} ms, p99 {r['p99']:.1f} ms, worst {r['worst']:.1f} ms; "
                  f"{r['misses']:.0f} misses answered a second")
    print(f"\nload average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
