#!/usr/bin/env python3
"""Seat client load checks, run by hand (never by CTest).

  seat_load.py idle [--seconds 600]   one configured seat client against a scripted core:
                                      its CPU share and memory while idle
  seat_load.py many [--seats 200]     N seat clients (offscreen, each on 127.0.1.x) against one
                                      real QuorvanServer: the core's CPU, the seats' first
                                      start-up reply and handshake latencies from their logs
                                      (--scripted: against a scripted configured core)

Run from the repository with the build in ./build (or --build DIR).
"""
import argparse
import http.server
import os
import re
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

CLK_TCK = os.sysconf("SC_CLK_TCK")
CONFIGURED = ('1,{"netbarid":"12","netbarname":"星空网吧","clientshowmodel":"goods,music,call",'
              '"calltype":"call_admin,call_waiter","callclientlist":"\\"\\",\\"来杯水\\"",'
              '"client_show_index":2,"ip":"127.0.0.1"}')


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / CLK_TCK


def memory_kib(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0])
    return values


def write_ini(path, entries):
    section = None
    with open(path, "wb") as f:
        for sec, key, value in entries:
            if sec != section:
                f.write(f"[{sec}]\r\n".encode())
                section = sec
            f.write(f"{key}={value}\r\n".encode("gbk"))


class ScriptedCore:
    """The core's HTTP interface answering RunStart configured (GBK), and its datagram port
    answering every handshake with the three headers."""

    def __init__(self):
        reply = CONFIGURED.encode("gbk")

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                body = reply if "/runstart/" in self.path.lower() else b"-1"
                self.send_response(200)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.http = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.http_port = self.http.server_address[1]
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind(("127.0.0.1", 0))
        self.udp_port = self.udp.getsockname()[1]
        answer = b"".join(struct.pack("<ii", code, 0) for code in (0x20221, 0x20223, 0x20225))
        threading.Thread(target=self.http.serve_forever, daemon=True).start()

        def shake():
            while True:
                data, peer = self.udp.recvfrom(4096)
                if len(data) >= 8 and struct.unpack("<i", data[:4])[0] == 0x20210:
                    self.udp.sendto(answer, peer)

        threading.Thread(target=shake, daemon=True).start()


def start_seat(build, folder, runtime, server_ip, http_port, server_udp, udp_port, bind=None, name=None):
    os.makedirs(folder, exist_ok=True)
    os.makedirs(runtime, exist_ok=True)
    write_ini(os.path.join(folder, "VexoClient.ini"), [
        ("Settings", "ServerIp", server_ip), ("Settings", "ServerPort", http_port),
        ("Settings", "ServerUdpPort", server_udp), ("Settings", "UdpPort", udp_port),
        ("Settings", "StartDelayCount", 0)])
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=runtime)
    env.pop("DISPLAY", None)
    args = [os.path.join(build, "bin", "QuorvanClt"), "--home", folder]
    if bind:
        args += ["--bind", bind]
    if name:
        args += ["--pcname", name]
    return subprocess.Popen(args, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def log_numbers(folder, pattern):
    values = []
    log_dir = os.path.join(folder, "Log")
    if not os.path.isdir(log_dir):
        return values
    for name in os.listdir(log_dir):
        with open(os.path.join(log_dir, name), encoding="gbk", errors="replace") as f:
            values += [int(m.group(1)) for m in re.finditer(pattern, f.read())]
    return values


def summary(values):
    if not values:
        return "none"
    values = sorted(values)
    p95 = values[min(len(values) - 1, int(len(values) * 0.95))]
    return f"n={len(values)} median={statistics.median(values):.0f} ms p95={p95} ms max={values[-1]} ms"


def idle(args):
    core = ScriptedCore()
    with tempfile.TemporaryDirectory() as tmp:
        seat = start_seat(args.build, os.path.join(tmp, "seat"), os.path.join(tmp, "run"), "127.0.0.1",
                          core.http_port, core.udp_port, free_port())
        time.sleep(5)  # start-up and configuration
        before = cpu_seconds(seat.pid)
        start = time.time()
        time.sleep(args.seconds)
        used = cpu_seconds(seat.pid) - before
        elapsed = time.time() - start
        mem = memory_kib(seat.pid)
        print(f"idle seat client over {elapsed:.0f} s: CPU {100 * used / elapsed:.3f} % "
              f"({used:.2f} s), RSS {mem['VmRSS'] / 1024:.1f} MiB, peak {mem['VmHWM'] / 1024:.1f} MiB")
        print("first start-up reply:", summary(log_numbers(os.path.join(tmp, "seat"), r"first start-up reply after (\d+) ms")))
        print("handshake answers:", summary(log_numbers(os.path.join(tmp, "seat"), r"handshake answered after (\d+) ms")))
        seat.terminate()
        seat.wait()


def many_scripted(args):
    core = ScriptedCore()
    with tempfile.TemporaryDirectory() as tmp:
        seats = []
        start = time.time()
        for i in range(args.seats):
            folder = os.path.join(tmp, f"seat{i}")
            seats.append((folder, start_seat(args.build, folder, os.path.join(tmp, f"run{i}"), "127.0.0.1",
                                             core.http_port, core.udp_port, free_port(),
                                             bind=f"127.0.1.{i + 1}", name=f"PC{i + 1:03d}")))
        time.sleep(args.seconds)
        print(f"{args.seats} seats against the scripted core over {time.time() - start:.0f} s")
        print("first start-up reply:", summary(sum((log_numbers(f, r"first start-up reply after (\d+) ms") for f, _ in seats), [])))
        print("handshake answers:", summary(sum((log_numbers(f, r"handshake answered after (\d+) ms") for f, _ in seats), [])))
        for _, p in seats:
            p.terminate()
        for _, p in seats:
            p.wait()


def many(args):
    if args.scripted:
        return many_scripted(args)
    with tempfile.TemporaryDirectory() as tmp:
        core_dir = os.path.join(tmp, "core")
        os.makedirs(core_dir)
        ports = {k: free_port() for k in ("console", "voice", "billing", "serverUdp", "clientUdp", "control", "http")}
        write_ini(os.path.join(core_dir, "VexoServer.Ini"), [
            ("Settings", "ServerPort_Console", ports["console"]), ("Settings", "VoicePort", ports["voice"]),
            ("Settings", "BillingPort", ports["billing"]), ("Settings", "ServerUdpPort", ports["serverUdp"]),
            ("Settings", "ClientUdpPort", ports["clientUdp"]), ("Settings", "ControlUdpPort", ports["control"]),
            ("Settings", "ServerHttpPort", ports["http"]), ("Settings", "LocalIp", "127.0.0.1")])
        core = subprocess.Popen([os.path.join(args.build, "bin", "QuorvanServer"), "--home", core_dir, "--foreground"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        time.sleep(2)
        seats = []
        core_before = cpu_seconds(core.pid)
        start = time.time()
        for i in range(args.seats):
            folder = os.path.join(tmp, f"seat{i}")
            seats.append((folder, start_seat(args.build, folder, os.path.join(tmp, f"run{i}"), "127.0.0.1",
                                             ports["http"], ports["serverUdp"], ports["clientUdp"],
                                             bind=f"127.0.1.{i + 1}", name=f"PC{i + 1:03d}")))
        time.sleep(args.seconds)
        elapsed = time.time() - start
        core_used = cpu_seconds(core.pid) - core_before
        seat_cpu = sum(cpu_seconds(p.pid) for _, p in seats if p.poll() is None)
        rss = [memory_kib(p.pid)["VmRSS"] for _, p in seats if p.poll() is None]
        print(f"{args.seats} seats against one core over {elapsed:.0f} s: core CPU {100 * core_used / elapsed:.1f} % "
              f"of one core, core RSS {memory_kib(core.pid)['VmRSS'] / 1024:.1f} MiB; "
              f"{len(rss)} seats alive, seat RSS median {statistics.median(rss) / 1024:.1f} MiB, "
              f"all seats together {seat_cpu:.1f} s CPU")
        runstart = sum((log_numbers(f, r"first start-up reply after (\d+) ms") for f, _ in seats), [])
        shakes = sum((log_numbers(f, r"handshake answered after (\d+) ms") for f, _ in seats), [])
        print("first start-up reply:", summary(runstart))
        print("handshake answers:", summary(shakes))
        for _, p in seats:
            p.terminate()
        for _, p in seats:
            p.wait()
        core.terminate()
        core.wait()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("mode", choices=["idle", "many"])
    parser.add_argument("--build", default="build")
    parser.add_argument("--seconds", type=int, default=None)
    parser.add_argument("--seats", type=int, default=200)
    parser.add_argument("--scripted", action="store_true",
                        help="many: a scripted, configured core instead of QuorvanServer (handshakes need a configured core)")
    args = parser.parse_args()
    if args.seconds is None:
        args.seconds = 600 if args.mode == "idle" else 60
    (idle if args.mode == "idle" else many)(args)


if __name__ == "__main__":
    sys.exit(main())
