#!/usr/bin/env python3
"""Seats' answers while connections pipeline requests for missing songs, run by hand:

    bench/http_pipelined_misses.py --bin build/bin/QuorvanServer [--before OLD_BUILD]
                                   [--files 20000] [--long-names] [--ext mp3] [--seats 25]
                                   [--flooders 1,4] [--per-packet 300] [--seconds 10]
                                   [--requests 1000] [--rename-ms 0]

Makes one music folder of --files songs (names of about 30 bytes, or with --long-names of 22
Chinese characters and more, 77 bytes; --ext names their ending: the core's daily library scan
reads MP3s only, so "wma" keeps a large folder out of it during the measurement) and, for each
build, starts the real QuorvanServer on free ports of 127.0.0.1 (a home of its own) serving it.
First the first look at the folder (a miss, for which the folder is listed) and the memory the
core took for it (its resident size before and 2 s after). Then the cost of one request, without
other load: on one keep-alive connection, --requests round trips each for a song named as on
disk (a hit), the same names in upper case (found without case) and missing names (a miss), then
each kind pipelined in one send (the server's time per request, without the client's round
trip). Then, for each count in
--flooders, that many connections from 127.0.0.1 send --per-packet requests for missing songs in
one packet, read the answers and send the next, for --seconds, while --seats seats on
127.0.0.2, 127.0.0.3, ... each ask getservertime once a second on a new connection and wait 3 s
for the answer; with --rename-ms, a song of the folder is renamed back and forth that often
meanwhile (a bulk copy into the folder). Prints per build and case: the seats' requests, those
answered within 1 s and 3 s, their median, 99th percentile and worst time, and the misses
answered a second.
"""

import argparse
import multiprocessing
import os
import socket
import statistics
import sys
import tempfile
import threading
import time
import urllib.parse

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from benchports import core_in_home, http_body, status_kb  # noqa: E402

SEAT_WAIT_S = 3.0
SEAT_SOON_S = 1.0
SEAT_POLL_S = 1.0
NOT_FOUND = b"404 Not found"
HEAD = "HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
# 22 Chinese characters: 66 bytes of UTF-8.
LONG_TITLE = "\u5468\u672b\u5348\u591c\u7684\u7f51\u5427\u91cc\u6211\u4eec\u4e00\u8d77\u5531\u8fc7\u7684" \
             "\u90a3\u4e9b\u8001\u6b4c\u4e0e\u65b0\u6b4c"


def song_name(i, long_names=False, ext="mp3"):
    if long_names:
        return f"{LONG_TITLE} {i:06d}.{ext}"
    return f"Singer {i % 500:03d} - Song {i:05d}.{ext}"


def song_target(name):
    return "/client/music/" + urllib.parse.quote(name)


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
            # A core that takes long over each miss keeps the last packet past the end.
            s.settimeout(max(0.1, end - time.monotonic()))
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


def renamer(folder, name, every_s, seconds):
    """Renames one song of folder back and forth every every_s for seconds."""
    here, there = os.path.join(folder, name), os.path.join(folder, name + ".part")
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        os.rename(here, there)
        here, there = there, here
        time.sleep(every_s)
    if here.endswith(".part"):
        os.rename(here, there)


def settle(port):
    """Waits until the core answers a seat at once again (the last case's work is done)."""
    end = time.monotonic() + 300
    while time.monotonic() < end:
        begun = time.monotonic()
        try:
            if http_body(port, "/Client/getservertime", timeout=5) is not None and time.monotonic() - begun < 0.1:
                return
        except OSError:
            pass
        time.sleep(0.5)


def flood_case(port, args, flooders):
    settle(port)
    answered = multiprocessing.Value("q", 0)
    procs = [multiprocessing.Process(target=flooder, args=(port, args.per_packet, args.seconds, answered))
             for _ in range(flooders)]
    if args.rename_ms > 0:
        procs.append(multiprocessing.Process(target=renamer, args=(args.music, song_name(1, args.long_names, args.ext),
                                                                   args.rename_ms / 1000, args.seconds)))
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
            "soon": sum(1 for t in times if t <= SEAT_SOON_S * 1000),
            "median": statistics.median(times) if times else float("nan"), "p99": p99,
            "worst": times[-1] if times else float("nan"), "misses": answered.value / args.seconds}


def run(binary, args):
    with core_in_home(binary, settings=f"MusicDir={args.music}\n") as (core, ports, _home):
        port = ports["http"]
        time.sleep(2)  # the core's start-up work is done
        before_kb = status_kb(core.pid, "VmRSS")
        first_us = round_trips(port, ["/client/music/nosuch.mp3"])[0]  # the first look: the folder is listed
        time.sleep(2)
        round_trips(port, ["/client/music/nosuch.mp3"] * 20)
        memory_kb = status_kb(core.pid, "VmRSS") - before_kb
        n = args.requests
        names = [song_name(i * 7 % args.files, args.long_names, args.ext) for i in range(n)]
        targets = {
            "hit": [song_target(name) for name in names],
            "hit in another case": [song_target(name.upper()) for name in names],
            "miss": [f"/client/music/nosuch{i}.mp3" for i in range(n)],
        }
        costs = {kind: round_trips(port, t) for kind, t in targets.items()}
        pipelined = {kind: pipelined_us(port, t, NOT_FOUND if kind == "miss" else b"\r\n\r\nx")
                     for kind, t in targets.items()}
        floods = {k: flood_case(port, args, k) for k in args.flooders}
        return first_us, memory_kb, costs, pipelined, floods


def make_music(folder, args):
    for i in range(args.files):
        with open(os.path.join(folder, song_name(i, args.long_names, args.ext)), "wb") as f:
            f.write(b"x")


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
    parser.add_argument("--long-names", action="store_true")
    parser.add_argument("--ext", default="mp3")
    parser.add_argument("--rename-ms", type=float, default=0)
    args = parser.parse_args()
    args.flooders = [int(x) for x in args.flooders.split(",")]
    builds = [("build before", os.path.join(args.before, "bin", "QuorvanServer"))] if args.before else []
    builds.append(("this build", args.bin))
    with tempfile.TemporaryDirectory() as music:
        args.music = music
        make_music(music, args)
        sample = song_name(0, args.long_names, args.ext)
        renames = f", a song renamed every {args.rename_ms:g} ms during the floods" if args.rename_ms > 0 else ""
        print(f"{args.files} songs in the music folder (names like {sample!r}, {len(sample.encode())} bytes), "
              f"{args.seats} seats (getservertime once a second, {SEAT_WAIT_S:.0f} s wait), {args.per_packet} "
              f"misses a packet, {args.seconds:.0f} s a case{renames}; load average {os.getloadavg()[0]:.1f}")
        for name, binary in builds:
            first_us, memory_kb, costs, pipelined, floods = run(binary, args)
            print(f"\n{name} ({binary})")
            print(f"  the first miss (the folder listed) took {first_us / 1000:.0f} ms; the core's resident memory "
                  f"grew by {memory_kb / 1024:.1f} MB")
            for kind, times in costs.items():
                print(f"  one {kind}: round trip median {statistics.median(times):.0f} us, mean "
                      f"{statistics.mean(times):.0f} us ({len(times)}); pipelined {pipelined[kind]:.1f} us each")
            for k, r in floods.items():
                print(f"  {k} pipelining connection(s): seats answered within {SEAT_SOON_S:.0f} s {r['soon']}, "
                      f"within {SEAT_WAIT_S:.0f} s {r['answered']} of {r['requests']}, median {r['median']:.1f} ms, "
                      f"p99 {r['p99']:.1f} ms, worst {r['worst']:.1f} ms; {r['misses']:.0f} misses answered a second")
    print(f"\nload average at the end {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()
