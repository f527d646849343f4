#!/usr/bin/env python3
"""The core's HTTP server at and past its connection limit, run by hand (never by CTest):

    bench/http_connection_limit.py [--bin build/bin/QuorvanServer] [--connections 3000]
                                   [--wrk-connections 3200]

Starts the real QuorvanServer on free ports of 127.0.0.1, raises this script's open-files limit
(each connection needs a descriptor here too) and runs, one after the other:
  1. a burst of --connections idle connections from 127.0.0.1 (they send nothing);
  2. two such bursts at once, from 127.0.0.1 and 127.0.0.2;
  3. wrk with --wrk-connections keep-alive connections polling getservertime for 5 s;
and after each one a seat on another loopback address polls getservertime.
Checks, each printed as "CHECK FAILED" when it does not hold (then the exit code is 1):
  - connections past the limit are closed by the server at once (within 1 s), none waits;
  - every idle connection is closed within 5 s (the idle limit) + 2 s of its taking;
  - the seat is answered within 2 s after the idle connections were closed, from every address;
  - the core's descriptors fall back once the clients have gone (nothing left in CLOSE-WAIT);
  - SIGTERM ends the core within 2 s.
"""

import argparse
import os
import resource
import select
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time

from benchports import free_port, release_ports

IDLE_SECONDS = 5
SLACK_SECONDS = 2
AT_ONCE_SECONDS = 1.0
failures = []


def check(ok, what):
    print(("ok: " if ok else "CHECK FAILED: ") + what, flush=True)
    if not ok:
        failures.append(what)


def start_core(binary, home):
    os.makedirs(os.path.join(home, "Music"))
    http = free_port()
    with open(os.path.join(home, "VexoServer.Ini"), "w", newline="\r\n") as ini:
        ini.write(f"[Settings]\nServerPort_Console={free_port()}\nVoicePort={free_port()}\nBillingPort={free_port()}\n"
                  f"ServerHttpPort={http}\nServerUdpPort={free_port()}\nClientUdpPort={free_port()}\n"
                  f"ControlUdpPort={free_port()}\nLocalIp=127.0.0.1\n")
    release_ports()
    process = subprocess.Popen([binary, "--home", home], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    for _ in range(400):
        try:
            socket.create_connection(("127.0.0.1", http), timeout=1).close()
            return process, http
        except OSError:
            time.sleep(0.05)
    raise SystemExit("the core did not start")


def descriptors(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def poll_seat(port, source, timeout):
    """One getservertime as a seat sends it, on a new connection: the answer's first line, or
    the reason there was none."""
    try:
        with socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0)) as conn:
            conn.sendall(b"GET /Client/getservertime HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
            reply = b""
            while True:
                chunk = conn.recv(4096)
                if not chunk:
                    break
                reply += chunk
            return reply.split(b"\r\n", 1)[0].decode(errors="replace") if reply else "closed without an answer"
    except OSError as error:
        return f"error: {error}"


def seat_served_within(port, source, seconds):
    """Polls as a seat every 0.2 s until answered: the seconds it took, or None."""
    start = time.monotonic()
    while time.monotonic() - start < seconds:
        if poll_seat(port, source, 2).startswith("HTTP/1.1 200"):
            return time.monotonic() - start
        time.sleep(0.2)
    return None


def burst(port, sources, count):
    """count idle connections from each source address, all at once; returns when every one was
    closed by the server (or the wait ran out): the seconds to each close, from the burst's start."""
    poller = select.epoll()
    sockets = {}
    start = time.monotonic()
    for source in sources:
        for _ in range(count):
            s = socket.socket()
            s.setblocking(False)
            s.bind((source, 0))
            s.connect_ex(("127.0.0.1", port))
            sockets[s.fileno()] = s
            poller.register(s.fileno(), select.EPOLLIN | select.EPOLLRDHUP)
    closed = {}
    deadline = start + IDLE_SECONDS + SLACK_SECONDS + 10
    while len(closed) < len(sockets) and time.monotonic() < deadline:
        for fd, _ in poller.poll(0.5):
            try:
                data = sockets[fd].recv(1)
            except BlockingIOError:
                continue
            except OSError:
                data = b""
            if not data:
                closed[fd] = time.monotonic() - start
                poller.unregister(fd)
    open_left = len(sockets) - len(closed)
    for s in sockets.values():
        s.close()
    poller.close()
    return sorted(closed.values()), open_left


def report_burst(label, times, open_left, total, limit):
    at_once = sum(1 for t in times if t < AT_ONCE_SECONDS)
    print(f"{label}: {total} connections; {at_once} closed at once (past the limit), "
          f"{len(times) - at_once} closed later, the last after {times[-1] if times else 0:.1f} s; "
          f"{open_left} never closed", flush=True)
    check(open_left == 0, f"{label}: every connection closed by the server ({open_left} left open)")
    check(at_once >= total - limit, f"{label}: {total - limit} or more past the limit closed at once ({at_once})")
    late = times[-1] if times else 0
    check(late <= IDLE_SECONDS + SLACK_SECONDS,
          f"{label}: idle ones closed within {IDLE_SECONDS + SLACK_SECONDS} s (last after {late:.1f} s)")


def wait_descriptors(pid, baseline, seconds):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if descriptors(pid) <= baseline + 10:
            return True
        time.sleep(0.2)
    return False


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--connections", type=int, default=3000)
    parser.add_argument("--wrk-connections", type=int, default=3200)
    args = parser.parse_args()
    limit = 3000

    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    need = 2 * args.connections + 200
    if soft < need:
        resource.setrlimit(resource.RLIMIT_NOFILE, (min(hard, max(need, soft)), hard))
    print(f"open files here: {resource.getrlimit(resource.RLIMIT_NOFILE)[0]} (need {need})", flush=True)

    work = tempfile.mkdtemp(prefix="quorvan-http-limit-")
    core, port = start_core(args.bin, os.path.join(work, "core"))
    try:
        time.sleep(1)
        baseline = descriptors(core.pid)
        check(seat_served_within(port, "127.0.0.3", 5) is not None, "a seat is served before the bursts")

        times, left = burst(port, ["127.0.0.1"], args.connections)
        report_burst(f"burst of {args.connections} from 127.0.0.1", times, left, args.connections, limit)
        took = seat_served_within(port, "127.0.0.3", SLACK_SECONDS + 8)
        check(took is not None and took <= SLACK_SECONDS,
              f"a seat on 127.0.0.3 served after the burst ({took if took is None else f'{took:.1f}'} s)")
        check(wait_descriptors(core.pid, baseline, 5), f"core's descriptors back to {baseline} "
              f"({descriptors(core.pid)})")

        times, left = burst(port, ["127.0.0.1", "127.0.0.2"], args.connections)
        report_burst(f"two bursts of {args.connections} from 127.0.0.1 and 127.0.0.2", times, left,
                     2 * args.connections, limit)
        for source in ("127.0.0.1", "127.0.0.2", "127.0.0.4"):
            took = seat_served_within(port, source, SLACK_SECONDS + 8)
            check(took is not None and took <= SLACK_SECONDS,
                  f"a seat on {source} served after the bursts ({took if took is None else f'{took:.1f}'} s)")
        check(wait_descriptors(core.pid, baseline, 5), f"core's descriptors back to {baseline} "
              f"({descriptors(core.pid)})")

        if shutil.which("wrk") and args.wrk_connections:
            out = subprocess.run(["wrk", "-t", "4", "-c", str(args.wrk_connections), "-d", "5s", "--timeout", "3s",
                                  f"http://127.0.0.1:{port}/Client/getservertime"], capture_output=True, text=True)
            summary = " ".join(line.strip() for line in out.stdout.splitlines()
                               if "requests in" in line or "Socket errors" in line)
            print(f"wrk with {args.wrk_connections} keep-alive connections: {summary}", flush=True)
            check(wait_descriptors(core.pid, baseline, IDLE_SECONDS + SLACK_SECONDS),
                  f"after wrk, core's descriptors back to {baseline} ({descriptors(core.pid)})")
            took = seat_served_within(port, "127.0.0.3", SLACK_SECONDS + 8)
            check(took is not None and took <= SLACK_SECONDS,
                  f"a seat served after wrk ({took if took is None else f'{took:.1f}'} s)")

        # Some connections open (idle, and one waiting at the limit) while the core stops.
        held = [socket.create_connection(("127.0.0.1", port)) for _ in range(100)]
        start = time.monotonic()
        core.send_signal(signal.SIGTERM)
        try:
            core.wait(timeout=30)
        except subprocess.TimeoutExpired:
            pass
        took = time.monotonic() - start
        check(core.poll() is not None and took <= 2, f"SIGTERM ended the core in {took:.1f} s")
        for s in held:
            s.close()
    finally:
        if core.poll() is None:
            core.kill()
            core.wait()
        shutil.rmtree(work, ignore_errors=True)
    print("checks: all passed" if not failures else f"checks: {len(failures)} FAILED")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
