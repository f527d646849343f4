#!/usr/bin/env python3
"""The core service's HTTP side by side with nginx on this machine, run by hand (never by CTest):

    bench/seats_vs_nginx.py [--bin build/bin/QuorvanServer] [--seats 250,500,1000,2000]
                            [--seconds 30] [--reps 3] [--server-cpus 0-3] [--load-cpus 4-7]
                            [--nginx-workers 4] [--only seats,wrk,syscalls] [--wrk-filter REGEX]
                            [--before OLD_BIN --before-seats 1000]

Needs nginx, wrk and strace (Debian packages). Starts the real QuorvanServer and an nginx of its
own (--nginx-workers worker processes, by default 4, as many as the core's event threads on 4
CPUs; one location answering a short text like getservertime, one folder with the same files),
both on free ports of 127.0.0.1 and pinned to --server-cpus; the load (this script, its seats and
wrk) runs on --load-cpus. Every figure is measured --reps times, core and nginx interleaved (the
order swapped every repetition), and printed as median [min-max]:
  - seats: N simulated seats, each on its own loopback address, with one keep-alive HTTP
    connection polling getservertime every 5-10 s and (core only) a handshake at start and a
    status report every 10 s, both as a seat's client builds them (the computer name in a
    ShortString[30], the report's JSON in two ShortString[255] pieces); the core keeps the
    reports (its Config.fg switches the temperature reports on): CPU share of one core, context
    switches per seat per second, resident memory while the seats poll and 15 s after they
    left, and the share of polls that needed a new connection (both servers close a connection
    idle 5 s, the core's limit, and a seat then connects anew as its HTTP client does); for the
    core also its CPU by thread name (http-event, udp-listen, status-worker; the rest unnamed);
  - wrk on getservertime at 1, 50 and 500 keep-alive connections and at 1,000 connections with
    "Connection: close" (a new connection per request, a seat's everyday road): requests/s,
    p50 and p99;
  - wrk on files of 1 MiB and 20 MiB (1 and 50 connections each): requests/s;
  - syscalls: strace -c over 200 requests of the 1 MiB file and of getservertime: system calls
    per request (a count that does not depend on the machine's load).
--wrk-filter runs only the wrk runs whose "LABEL at N" matches. With --before, a second core (an
older build) is measured the same way, interleaved, in the wrk runs and at the seat counts of
--before-seats, and printed as "core-before".
Each run checks what it timed: every poll answered 200 with the core's reply, every seat got its
handshake answer, the core keeps the status of every seat that reported and logged none of the
seats' records as malformed, wrk saw no error and read the whole files; a failed check is
printed as "CHECK FAILED" and the script exits 1.
"""

import argparse
import asyncio
import json
import os
import random
import re
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time

from benchports import free_port, read_answer, release_ports

MSG_CLT_HANDSHAKE = 0x20210
MSG_CLT_PC_STATUS = 0x20235
HANDSHAKE_ANSWER_BYTES = 8
SMALL_REPLY = '{"status":1,"nowtime":45356.58827546296}'
FILES = {"big.mp3": 1024 * 1024, "huge.mp3": 20 * 1024 * 1024}
SETTLE_SECONDS = 8      # every seat connected and polling before the CPU is counted
AFTER_LEAVE_SECONDS = 15

failures = []
reported = {}  # server -> the seats that sent it a status report


def check(ok, what):
    if not ok:
        failures.append(what)
        print(f"CHECK FAILED: {what}", flush=True)


def tasks_of(pid):
    try:
        return [int(t) for t in os.listdir(f"/proc/{pid}/task")]
    except OSError:
        return []


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
    return total


def cpu_by_thread_name(pids):
    """CPU seconds of the threads now alive, summed by thread name (the core names its HTTP event
    threads, datagram listener and status workers)."""
    total = {}
    for pid in pids:
        for task in tasks_of(pid):
            try:
                with open(f"/proc/{pid}/task/{task}/stat") as stat:
                    head, rest = stat.read().rsplit(")", 1)
                fields = rest.split()
                name = head.split("(", 1)[1]
                total[name] = total.get(name, 0) + (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
            except OSError:
                pass
    return total


def context_switches(pids):
    """Voluntary switches (a thread went to sleep: wake-ups, not the machine's load) of every
    thread now alive."""
    total = 0
    for pid in pids:
        for task in tasks_of(pid):
            try:
                with open(f"/proc/{pid}/task/{task}/status") as status:
                    for line in status:
                        if line.startswith("voluntary_ctxt_switches"):
                            total += int(line.split()[1])
            except OSError:
                pass
    return total


def rss_mb(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    total += int(line.split()[1])
    return total / 1024


def children(pid):
    try:
        with open(f"/proc/{pid}/task/{pid}/children") as f:
            return [int(p) for p in f.read().split()]
    except OSError:
        return []


def spread(values, digits=2):
    if not values:
        return "-"
    return f"{statistics.median(values):.{digits}f} [{min(values):.{digits}f}-{max(values):.{digits}f}]"


def wrk(url, connections, seconds, cpus, expect_bytes=None, close=False):
    headers = ["-H", "Connection: close"] if close else []
    out = subprocess.run(["taskset", "-c", cpus, "wrk", "-t", str(min(4, connections)), "-c", str(connections), "--timeout", "30s",
                          "-d", f"{seconds}s", "--latency"] + headers + [url], capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)\b", out)
    p50 = re.search(r"50%\s+([\d.]+)(us|ms|s)\b", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    check(errors is None, f"{url} at {connections}: {errors.group(0) if errors else ''}")
    done = re.search(r"(\d+) requests in [\d.]+\w+, ([\d.]+)(B|KB|MB|GB) read", out)
    check(done is not None and int(done.group(1)) > 0, f"{url} at {connections}: no request done")
    if expect_bytes and done:
        unit = {"B": 1, "KB": 1024, "MB": 1024 ** 2, "GB": 1024 ** 3}[done.group(3)]
        read = float(done.group(2)) * unit
        # Requests still open when wrk stops add at most one file per connection.
        whole = int(done.group(1)) * expect_bytes
        check(read >= whole * 0.98, f"{url}: read {read:.0f} bytes for {done.group(1)} files of {expect_bytes}")
    return rate, float(p50.group(1)) * scale[p50.group(2)], float(p99.group(1)) * scale[p99.group(2)]


def short_string(text, size):
    """A ShortString[size] field: its length byte, then the text padded with zeros."""
    data = text.encode("gbk")[:size]
    return bytes([len(data)]) + data.ljust(size, b"\0")


def status_body(text):
    """A status report's body: the text in two ShortString[255] pieces (ASCII here, so any cut
    is on a character boundary)."""
    data = text.encode("gbk")
    assert len(data) <= 2 * 255
    return b"".join(bytes([len(piece)]) + piece.ljust(255, b"\0") for piece in (data[:255], data[255:510]))


async def seat(index, http_port, udp_port, client_udp_port, deadline, with_udp, stats):
    address = f"127.1.{index // 250}.{index % 250 + 1}"
    name = f"SEAT{index:04d}"
    udp = None
    if with_udp:
        # Bound where a real seat listens, so the core's handshake answer arrives.
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((address, client_udp_port))
        udp.setblocking(False)
        udp.sendto(struct.pack("<ii", MSG_CLT_HANDSHAKE, 1) + short_string(name, 30), ("127.0.0.1", udp_port))
    connect = lambda: asyncio.open_connection("127.0.0.1", http_port, local_addr=(address, 0))
    reader, writer = await connect()
    request = b"GET /Client/getservertime HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    await asyncio.sleep(random.uniform(0, 5))
    next_status = time.monotonic() + random.uniform(0, 10)
    # A status report as a seat sends it: its name and its readings.
    status = status_body(f'{{"pcname":"{name}","ip":"{address}","time":1709647387,"cpu_t":48,"cpu_p":17,'
                         f'"mainboard_t":39,"gpu_t":52,"ram_f":5321,"cpu_name":"Intel(R) Core(TM) i5-12400F",'
                         f'"gpu_name":"NVIDIA GeForce RTX 3060","disk_free":"C:35%,D:61%"}}')
    while time.monotonic() < deadline:
        # A server closes a connection idle longer than its limit (the core's is shorter than a
        # seat's poll interval): the seat connects anew, as its HTTP client does.
        if reader.at_eof():
            writer.close()
            reader, writer = await connect()
            stats["reconnects"] += 1
        try:
            writer.write(request)
            head = await reader.readuntil(b"\r\n\r\n")
        except (asyncio.IncompleteReadError, ConnectionError):
            writer.close()
            reader, writer = await connect()
            stats["reconnects"] += 1
            writer.write(request)
            head = await reader.readuntil(b"\r\n\r\n")
        length = int(re.search(rb"(?i)content-length:\s*(\d+)", head).group(1))
        body = await reader.readexactly(length)
        if head.startswith(b"HTTP/1.1 200") and body.startswith(b'{"status":1,"nowtime":'):
            stats["answered"] += 1
        else:
            stats["wrong"] += 1
        if udp is not None and time.monotonic() >= next_status:
            udp.sendto(struct.pack("<ii", MSG_CLT_PC_STATUS, 0) + status, ("127.0.0.1", udp_port))
            stats["reports"] += 1
            stats["reported"].add(name)
            next_status += 10
        await asyncio.sleep(random.uniform(5, 10))
    writer.close()
    if udp is not None:
        try:
            answer = udp.recv(64)
            stats["handshake_answers"] += len(answer) >= HANDSHAKE_ANSWER_BYTES
        except BlockingIOError:
            pass
        udp.close()


def seats_load(label, count, http_port, udp_port, client_udp_port, seconds, with_udp, pids):
    stats = {"answered": 0, "wrong": 0, "reports": 0, "handshake_answers": 0, "reconnects": 0, "reported": set()}

    async def run():
        deadline = time.monotonic() + seconds
        tasks = [asyncio.create_task(seat(i, http_port, udp_port, client_udp_port, deadline, with_udp, stats))
                 for i in range(count)]
        await asyncio.sleep(SETTLE_SECONDS)
        before, switches, start = cpu_seconds(pids), context_switches(pids), time.monotonic()
        threads_before = cpu_by_thread_name(pids)
        await asyncio.sleep(seconds - SETTLE_SECONDS - 4)
        elapsed = time.monotonic() - start
        share = 100.0 * (cpu_seconds(pids) - before) / elapsed
        per_seat = (context_switches(pids) - switches) / elapsed / count
        threads = {name: 100.0 * (spent - threads_before.get(name, 0)) / elapsed
                   for name, spent in cpu_by_thread_name(pids).items()}
        memory = rss_mb(pids)
        await asyncio.gather(*tasks)
        return share, per_seat, memory, threads

    share, per_seat, memory, threads = asyncio.run(run())
    reported.setdefault(label, set()).update(stats["reported"])
    # Every seat polls at least every 10 s after its first 5 s.
    least = count * max(1, (seconds - 5) // 10)
    check(stats["wrong"] == 0, f"{label} {count} seats: {stats['wrong']} polls answered wrong")
    check(stats["answered"] >= least, f"{label} {count} seats: {stats['answered']} polls answered, {least} due")
    if with_udp:
        check(stats["handshake_answers"] == count,
              f"{label} {count} seats: {stats['handshake_answers']} handshake answers for {count} seats")
    return share, per_seat, memory, stats["reconnects"] / max(1, stats["answered"]), threads


def strace_per_request(pids, url_path, port, requests, cpus):
    """System calls of the server's threads per request, over `requests` keep-alive requests, less
    what the same threads call in as long a time without requests (timers, idle polls)."""
    def traced(load):
        outs = [os.path.join(tempfile.gettempdir(), f"strace-{pid}-{port}.txt") for pid in pids]
        tracers = [subprocess.Popen(["taskset", "-c", cpus, "strace", "-f", "-c", "-o", out, "-p", str(pid)],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
                   for pid, out in zip(pids, outs)]
        time.sleep(1.0)  # attached to every thread
        start = time.monotonic()
        load()
        elapsed = time.monotonic() - start
        time.sleep(0.2)
        calls = {}
        for tracer, out in zip(tracers, outs):
            tracer.terminate()
            tracer.wait(timeout=20)
            with open(out) as f:
                for line in f:
                    parts = line.split()
                    if len(parts) >= 5 and parts[0][0].isdigit() and parts[-1] != "total":
                        calls[parts[-1]] = calls.get(parts[-1], 0) + int(parts[3])
            os.remove(out)
        return calls, elapsed

    def run():
        with socket.create_connection(("127.0.0.1", port)) as conn:
            stream = conn.makefile("rb")
            for _ in range(requests):
                conn.sendall(f"GET {url_path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n".encode())
                _, body, length = read_answer(stream)
                check(len(body) == length, f"strace run {url_path}: short body")

    busy, seconds = traced(run)
    idle, _ = traced(lambda: time.sleep(seconds))
    return {name: max(0.0, (count - idle.get(name, 0)) / requests) for name, count in busy.items()}


def http_get(port, path):
    with socket.create_connection(("127.0.0.1", port), timeout=10) as conn:
        conn.sendall(f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n".encode())
        reply = b""
        while chunk := conn.recv(65536):
            reply += chunk
    return reply.split(b"\r\n\r\n", 1)[1] if b"\r\n\r\n" in reply else b""


def stored_seats(port):
    """The seats whose status the core keeps, as its console reads them."""
    try:
        info = json.loads(http_get(port, "/Console/getpcstatuslist").decode("gbk")).get("info", [])
    except (OSError, ValueError):
        return set()
    return {row.get("pcname") for row in info if isinstance(row, dict)}


def check_reports_kept(label, port, home):
    """Every seat that sent a status report has it kept (the core publishes its list once a
    minute), and the core dropped none of the seats' records as malformed."""
    names = reported.get(label, set())
    seats = len(names)
    deadline = time.monotonic() + 75
    kept = stored_seats(port)
    while not names <= kept and time.monotonic() < deadline:
        time.sleep(2)
        kept = stored_seats(port)
    check(seats > 0 and names <= kept, f"{label}: status of {len(names & kept)} of {seats} seats kept")
    dropped = 0
    for root, _, files in os.walk(os.path.join(home, "Log")):
        for name in files:
            if name.lower().endswith(".txt"):
                with open(os.path.join(root, name), "rb") as log:
                    text = log.read()
                dropped += text.count(b"is no JSON object") + text.count(b"handshake without a computer name")
    check(dropped == 0, f"{label}: {dropped} log lines of seat records dropped as malformed")
    print(f"{label}: status of {len(names & kept)} of {seats} seats kept, {dropped} records dropped", flush=True)


def start_core(binary, home, contents, cpus):
    """A core of its own in home, with the files in its music folder, on free ports: the process
    and its HTTP, datagram and seat datagram ports."""
    os.makedirs(os.path.join(home, "Music"))
    for name, data in contents.items():
        with open(os.path.join(home, "Music", name), "wb") as f:
            f.write(data)
    http, udp, client_udp = free_port(), free_port(), free_port()
    with open(os.path.join(home, "VexoServer.Ini"), "w", newline="\r\n") as ini:
        ini.write(f"[Settings]\nServerPort_Console={free_port()}\nVoicePort={free_port()}\nBillingPort={free_port()}\n"
                  f"ServerHttpPort={http}\nServerUdpPort={udp}\nClientUdpPort={client_udp}\n"
                  f"ControlUdpPort={free_port()}\nLocalIp=127.0.0.1\n")
    # The switch that has the core keep the seats' status reports (the web service sets it at a cafe).
    with open(os.path.join(home, "Config.fg"), "w") as config:
        config.write('{"SPEECH":{},"SYSTEM":{},"TEMPERATURE":{"OPEN_START":2}}')
    release_ports()
    process = subprocess.Popen(["taskset", "-c", cpus, binary, "--home", home],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return process, http, udp, client_udp


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--seats", default="250,500,1000,2000")
    parser.add_argument("--seconds", type=int, default=30)
    parser.add_argument("--wrk-seconds", type=int, default=10)
    parser.add_argument("--reps", type=int, default=3)
    parser.add_argument("--server-cpus", default="0-3")
    parser.add_argument("--nginx-workers", type=int, default=4, help="the core's event threads (4 on 4 CPUs or more)")
    parser.add_argument("--load-cpus", default="4-7")
    parser.add_argument("--only", default="seats,wrk,syscalls")
    parser.add_argument("--wrk-filter", default="", help="only the wrk runs whose label matches (a regex)")
    parser.add_argument("--before", default="")
    parser.add_argument("--before-seats", default="1000")
    args = parser.parse_args()
    parts = set(args.only.split(","))
    seat_counts = [int(n) for n in args.seats.split(",") if n]
    work = tempfile.mkdtemp(prefix="quorvan-vs-nginx-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    contents = {name: os.urandom(size) for name, size in FILES.items()}

    core, core_http, core_udp, client_udp = start_core(args.bin, os.path.join(work, "core"), contents, args.server_cpus)
    old = None
    if args.before:
        old, old_http, old_udp, old_client_udp = start_core(args.before, os.path.join(work, "core-before"), contents,
                                                            args.server_cpus)

    # nginx, answering the same short text and serving the same files.
    root = os.path.join(work, "nginx")
    os.makedirs(os.path.join(root, "html"))
    for name, data in contents.items():
        with open(os.path.join(root, "html", name), "wb") as f:
            f.write(data)
    nginx_port = free_port()
    release_ports()
    with open(os.path.join(root, "nginx.conf"), "w") as conf:
        conf.write(f"""worker_processes {args.nginx_workers};
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 5s;  # as the core's idle limit: both get the same connections
  client_body_temp_path {root}/tmp; proxy_temp_path {root}/tmp; fastcgi_temp_path {root}/tmp;
  uwsgi_temp_path {root}/tmp; scgi_temp_path {root}/tmp;
  server {{
    listen 127.0.0.1:{nginx_port} backlog=3000;
    location /Client/getservertime {{ return 200 '{SMALL_REPLY}'; }}
    location /client/music/ {{ alias {root}/html/; sendfile on; }}
  }}
}}
""")
    nginx = subprocess.Popen(["taskset", "-c", args.server_cpus, "nginx", "-p", root, "-c",
                              os.path.join(root, "nginx.conf"), "-g", "daemon off;"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    # The load: this script (its seats) and the tools it starts.
    os.sched_setaffinity(0, {int(c) for part in args.load_cpus.split(",") for c in
                             (range(int(part.split("-")[0]), int(part.split("-")[-1]) + 1))})
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(2))  # the servers are still stopped
    try:
        for port in (core_http, nginx_port) + ((old_http,) if old else ()):
            for _ in range(400):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.05)
        time.sleep(2)
        core_pids = [core.pid]
        nginx_pids = [nginx.pid] + children(nginx.pid)
        servers = {"core": (core_http, core_pids), "nginx": (nginx_port, nginx_pids)}
        udp_ports = {"core": (core_udp, client_udp)}
        if old:
            servers["core-before"] = (old_http, [old.pid])
            udp_ports["core-before"] = (old_udp, old_client_udp)
        before_seats = {int(n) for n in args.before_seats.split(",") if n}
        print(f"idle: core RSS {rss_mb(core_pids):.1f} MB; servers on CPUs {args.server_cpus}, load on "
              f"{args.load_cpus}; {args.reps} repetitions, core and nginx interleaved", flush=True)

        def both(rep, measure, with_before=True):
            order = ["core", "nginx"] + (["core-before"] if old and with_before else [])
            if rep % 2 == 1:
                order.reverse()
            return {who: measure(who) for who in order}

        if "seats" in parts:
            for count in seat_counts:
                figures = {who: [] for who in servers}
                for rep in range(args.reps):
                    def measure(who):
                        port, pids = servers[who]
                        udp, client = udp_ports.get(who, (0, 0))
                        result = seats_load(who, count, port, udp, client, args.seconds, who != "nginx", pids)
                        time.sleep(AFTER_LEAVE_SECONDS)
                        return result + (rss_mb(pids),)
                    for who, result in both(rep, measure, count in before_seats).items():
                        figures[who].append(result)
                for who in [w for w in servers if figures[w]]:
                    rows = figures[who]
                    print(f"{count} seats on {who}: CPU {spread([r[0] for r in rows])} % of one core, "
                          f"{spread([r[1] for r in rows], 3)} wake-ups per seat per second, "
                          f"RSS {spread([r[2] for r in rows], 1)} MB connected, "
                          f"{spread([r[5] for r in rows], 1)} MB {AFTER_LEAVE_SECONDS} s after they left; "
                          f"{spread([100 * r[3] for r in rows], 0)} % of polls on a new connection",
                          flush=True)
                    if who != "nginx":
                        names = sorted({n for r in rows for n in r[4]}, key=lambda n: -max(r[4].get(n, 0) for r in rows))
                        print(f"  by thread, % of one core: " + ", ".join(
                            f"{n} {spread([r[4].get(n, 0) for r in rows])}" for n in names[:6]), flush=True)
            check_reports_kept("core", core_http, os.path.join(work, "core"))

        if "wrk" in parts:
            runs = [("getservertime", "/Client/getservertime", c, None, False) for c in (1, 50, 500)]
            # A seat's everyday road: most of its polls open a new connection.
            runs += [("getservertime with Connection: close", "/Client/getservertime", 1000, None, True)]
            runs += [("1 MiB file", "/client/music/big.mp3", c, FILES["big.mp3"], False) for c in (1, 50)]
            runs += [("20 MiB file", "/client/music/huge.mp3", c, FILES["huge.mp3"], False) for c in (1, 50)]
            for label, path, connections, size, close in runs:
                if not re.search(args.wrk_filter, f"{label} at {connections}"):
                    continue
                rates = {who: [] for who in servers}
                p50s = {who: [] for who in servers}
                p99s = {who: [] for who in servers}
                ratios = []
                before_ratios = []
                for rep in range(args.reps):
                    def measure(who):
                        port = servers[who][0]
                        return wrk(f"http://127.0.0.1:{port}{path}", connections, args.wrk_seconds, args.load_cpus,
                                   size, close)
                    result = both(rep, measure)
                    for who, (rate, p50, p99) in result.items():
                        rates[who].append(rate)
                        p50s[who].append(p50)
                        p99s[who].append(p99)
                    ratios.append(result["core"][0] / result["nginx"][0])
                    if old:
                        before_ratios.append(result["core-before"][0] / result["nginx"][0])
                before = (f"; core-before {spread(rates['core-before'], 0)} req/s p50 {spread(p50s['core-before'])} "
                          f"ms, core-before/nginx {spread(before_ratios)}") if old else ""
                print(f"{label} at {connections} connections: core {spread(rates['core'], 0)} req/s p50 "
                      f"{spread(p50s['core'])} ms p99 {spread(p99s['core'])} ms; nginx {spread(rates['nginx'], 0)} "
                      f"req/s p50 {spread(p50s['nginx'])} ms p99 {spread(p99s['nginx'])} ms; core/nginx "
                      f"{spread(ratios)}{before}", flush=True)

        if "syscalls" in parts:
            for label, path in (("1 MiB file", "/client/music/big.mp3"), ("getservertime", "/Client/getservertime")):
                for who in servers:
                    port, pids = servers[who]
                    # nginx: its workers; any of them may take the connection.
                    traced = pids[1:] if who == "nginx" else pids
                    calls = strace_per_request(traced, path, port, 500, args.load_cpus)
                    calls = {k: v for k, v in calls.items() if v >= 0.05}
                    text = ", ".join(f"{name} {count:.2f}" for name, count in sorted(calls.items(), key=lambda i: -i[1]))
                    print(f"syscalls per request, {label}, {who}: {sum(calls.values()):.1f} in all: {text}", flush=True)

        print(f"core RSS after all: {rss_mb(core_pids):.1f} MB")
    finally:
        for server in [core, nginx] + ([old] if old else []):
            server.terminate()
        for server in [core, nginx] + ([old] if old else []):
            server.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)
    print("checks: all passed" if not failures else f"checks: {len(failures)} FAILED")
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
