#!/usr/bin/env python3
"""The core service's HTTP side by side with nginx on this machine, run by hand (never by CTest):

    bench/seats_vs_nginx.py [--bin build/bin/QuorvanServer] [--seats 1000] [--seconds 30]

Needs nginx and wrk. Starts the real QuorvanServer and an nginx of its own (2 workers, one
location answering a short text like getservertime, one folder with the same 1 MiB file), both
on free ports of 127.0.0.1, then measures for each:
  - idle: CPU share with nobody connected;
  - seats: --seats simulated seats, each on its own loopback address, with one keep-alive HTTP
    connection polling getservertime every 5-10 s (and, for the core, a handshake and a status
    datagram every 10 s): CPU share and resident memory;
  - wrk on getservertime at 1, 50 and 500 keep-alive connections: requests/s and p99;
  - wrk on the 1 MiB file at 50 connections: requests/s.
Prints one line per figure with the core / nginx ratio.
"""

import argparse
import asyncio
import os
import random
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import time

from benchports import free_port, release_ports

MSG_CLT_HANDSHAKE = 0x20210
MSG_CLT_PC_STATUS = 0x20235


def cpu_seconds(pids):
    total = 0
    for pid in pids:
        with open(f"/proc/{pid}/stat") as stat:
            fields = stat.read().rsplit(")", 1)[1].split()
        total += (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")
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


def cpu_share(pids, seconds):
    before = cpu_seconds(pids)
    time.sleep(seconds)
    return 100.0 * (cpu_seconds(pids) - before) / seconds


def wrk(url, connections, seconds):
    out = subprocess.run(["wrk", "-t", str(min(4, connections)), "-c", str(connections), "-d", f"{seconds}s",
                          "--latency", url], capture_output=True, text=True).stdout
    rate = float(re.search(r"Requests/sec:\s+([\d.]+)", out).group(1))
    p99 = re.search(r"99%\s+([\d.]+)(us|ms|s)", out)
    scale = {"us": 0.001, "ms": 1.0, "s": 1000.0}
    errors = re.search(r"Non-2xx or 3xx responses: (\d+)|Socket errors: (.*)", out)
    return rate, float(p99.group(1)) * scale[p99.group(2)], errors.group(0) if errors else ""


async def seat(index, http_port, udp_port, deadline, with_udp):
    address = f"127.1.{index // 250}.{index % 250 + 1}"
    udp = None
    if with_udp:
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.bind((address, 0))
        udp.setblocking(False)
        name = f"SEAT{index:04d}".encode()
        udp.sendto(struct.pack("<ii", MSG_CLT_HANDSHAKE, 1) + name.ljust(31, b"\0"), ("127.0.0.1", udp_port))
    reader, writer = await asyncio.open_connection("127.0.0.1", http_port, local_addr=(address, 0))
    request = b"GET /Client/getservertime HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
    await asyncio.sleep(random.uniform(0, 5))
    next_status = time.monotonic() + random.uniform(0, 10)
    answered = 0
    while time.monotonic() < deadline:
        writer.write(request)
        head = await reader.readuntil(b"\r\n\r\n")
        length = int(re.search(rb"(?i)content-length:\s*(\d+)", head).group(1))
        await reader.readexactly(length)
        answered += 1
        if udp is not None and time.monotonic() >= next_status:
            status = b'{"n":"SEAT%04d"}' % index
            udp.sendto(struct.pack("<ii", MSG_CLT_PC_STATUS, 0) + status.ljust(512, b"\0"), ("127.0.0.1", udp_port))
            next_status += 10
        await asyncio.sleep(random.uniform(5, 10))
    writer.close()
    return answered


def seats_load(count, http_port, udp_port, seconds, with_udp, pids):
    async def run():
        deadline = time.monotonic() + seconds
        tasks = [asyncio.create_task(seat(i, http_port, udp_port, deadline, with_udp)) for i in range(count)]
        await asyncio.sleep(8)  # every seat connected and polling
        before, start = cpu_seconds(pids), time.monotonic()
        await asyncio.sleep(seconds - 12)
        share = 100.0 * (cpu_seconds(pids) - before) / (time.monotonic() - start)
        memory = rss_mb(pids)
        answered = sum(await asyncio.gather(*tasks))
        return share, memory, answered
    return asyncio.run(run())


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--seats", type=int, default=1000)
    parser.add_argument("--seconds", type=int, default=30)
    args = parser.parse_args()
    work = tempfile.mkdtemp(prefix="quorvan-vs-nginx-")
    os.chmod(work, 0o755)  # nginx's workers run as another user
    big = os.urandom(1024 * 1024)

    # The core, with the file in its music folder.
    home = os.path.join(work, "core")
    os.makedirs(os.path.join(home, "Music"))
    with open(os.path.join(home, "Music", "big.mp3"), "wb") as f:
        f.write(big)
    core_http, core_udp = free_port(), free_port()
    with open(os.path.join(home, "VexoServer.Ini"), "w", newline="\r\n") as ini:
        ini.write(f"[Settings]\nServerPort_Console={free_port()}\nVoicePort={free_port()}\nBillingPort={free_port()}\n"
                  f"ServerHttpPort={core_http}\nServerUdpPort={core_udp}\nClientUdpPort={free_port()}\n"
                  f"ControlUdpPort={free_port()}\nLocalIp=127.0.0.1\n")
    release_ports()
    core = subprocess.Popen([args.bin, "--home", home], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    # nginx, answering the same short text and serving the same file.
    root = os.path.join(work, "nginx")
    os.makedirs(os.path.join(root, "html"))
    with open(os.path.join(root, "html", "big.mp3"), "wb") as f:
        f.write(big)
    nginx_port = free_port()
    release_ports()
    with open(os.path.join(root, "nginx.conf"), "w") as conf:
        conf.write(f"""worker_processes 2;
pid {root}/nginx.pid;
error_log {root}/error.log;
events {{ worker_connections 4096; }}
http {{
  access_log off;
  keepalive_requests 1000000;
  keepalive_timeout 30s;
  client_body_temp_path {root}/tmp; proxy_temp_path {root}/tmp; fastcgi_temp_path {root}/tmp;
  uwsgi_temp_path {root}/tmp; scgi_temp_path {root}/tmp;
  server {{
    listen 127.0.0.1:{nginx_port};
    location /Client/getservertime {{ return 200 "1,2024-03-05 14:03:07"; }}
    location /client/music/ {{ alias {root}/html/; sendfile on; }}
  }}
}}
""")
    nginx = subprocess.Popen(["nginx", "-p", root, "-c", os.path.join(root, "nginx.conf"), "-g", "daemon off;"],
                             stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        for port in (core_http, nginx_port):
            for _ in range(200):
                try:
                    socket.create_connection(("127.0.0.1", port), timeout=1).close()
                    break
                except OSError:
                    time.sleep(0.05)
        time.sleep(1)
        core_pids = [core.pid]
        nginx_pids = [nginx.pid] + children(nginx.pid)

        core_idle, nginx_idle = cpu_share(core_pids, 10), cpu_share(nginx_pids, 10)
        print(f"idle CPU: core {core_idle:.2f} %, nginx {nginx_idle:.2f} % (of one core); core RSS {rss_mb(core_pids):.1f} MB")

        share, memory, answered = seats_load(args.seats, core_http, core_udp, args.seconds, True, core_pids)
        print(f"{args.seats} seats on the core: {share:.2f} % of one core, RSS {memory:.1f} MB, {answered} polls answered")
        share_n, memory_n, answered_n = seats_load(args.seats, nginx_port, 0, args.seconds, False, nginx_pids)
        print(f"{args.seats} seats on nginx: {share_n:.2f} % of one core, RSS {memory_n:.1f} MB, {answered_n} polls answered")

        for connections in (1, 50, 500):
            rate, p99, errors = wrk(f"http://127.0.0.1:{core_http}/Client/getservertime", connections, 10)
            rate_n, p99_n, errors_n = wrk(f"http://127.0.0.1:{nginx_port}/Client/getservertime", connections, 10)
            print(f"getservertime at {connections} connections: core {rate:.0f} req/s p99 {p99:.2f} ms {errors}; "
                  f"nginx {rate_n:.0f} req/s p99 {p99_n:.2f} ms {errors_n}; ratio {rate / rate_n:.2f}")
        rate, p99, errors = wrk(f"http://127.0.0.1:{core_http}/client/music/big.mp3", 50, 10)
        rate_n, p99_n, errors_n = wrk(f"http://127.0.0.1:{nginx_port}/client/music/big.mp3", 50, 10)
        print(f"1 MiB file at 50 connections: core {rate:.0f} req/s p99 {p99:.1f} ms {errors}; "
              f"nginx {rate_n:.0f} req/s p99 {p99_n:.1f} ms {errors_n}; ratio {rate / rate_n:.2f}")
        print(f"core RSS after all: {rss_mb(core_pids):.1f} MB")
    finally:
        core.terminate()
        nginx.terminate()
        core.wait(timeout=20)
        nginx.wait(timeout=20)
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
