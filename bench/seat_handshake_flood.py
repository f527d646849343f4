#!/usr/bin/env python3
"""Load test of the core's seat channel under a datagram flood, run by hand (never by CTest):

    bench/seat_handshake_flood.py [--bin build/bin/QuorvanServer] [--before OLD_BIN]
                                  [--flooder build/bin/udp_flood] [--addresses 1,2] [--threads 4]
                                  [--rates 0,800000] [--seconds 20] [--seats 20] [--gap-ms 500]
                                  [--limit-ms 1000] [--max-wait-s 5]

For each flood rate in --rates (0: full speed), each count of flooding addresses in --addresses
(127.0.0.2, then 127.0.0.3 as well), and each build (--before first when given, then --bin, in one
run), starts the real QuorvanServer on free ports of 127.0.0.1 in a temporary program folder and
floods its seat port with first handshakes for --seconds, from bench/udp_flood (C++, sendmmsg on --threads threads spread
over the addresses; Python does not reach a LAN's rate). Side by side, --seats seats on 127.1.0.N,
each bound where a seat listens, shake hands in turn every --gap-ms (a first handshake, which the
core answers every time) and wait up to --max-wait-s for the answer. Prints for each run:
  - the flood's rate (what udp_flood reached);
  - the seats' handshakes answered within --limit-ms (their share), the worst wait, and those
    never answered;
  - the kernel's drops on the seat port (/proc/net/udp: a full receive buffer, and, with the
    flood gate, the flood it filters) and the machine's RcvbufErrors (/proc/net/snmp: a full
    buffer only, on any UDP socket);
  - the core's CPU time, its peak resident memory (VmHWM) and its log's growth.
Exits 1 when a run of --bin answered less than 99 % within the limit. Loopback only; bounded in
time (each flood ends after --seconds) and count.
"""

import argparse
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

from benchports import release_ports, wait_listen, write_core_ini
from floodkit import log_bytes, packet, start_udp_flood, udp_counters, udp_socket_drops

MSG_CLT_HANDSHAKE = 0x20210
HANDSHAKE_FIRST = 1
GOAL_SHARE = 0.99
FLOOD_SOURCES = ("127.0.0.2", "127.0.0.3")


def handshake(name):
    """A seat's first handshake: the computer name as a ShortString[30]."""
    data = name.encode()
    return packet(MSG_CLT_HANDSHAKE, HANDSHAKE_FIRST, bytes([len(data)]) + data.ljust(30, b"\0"))


def status_of(pid):
    fields = {}
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            fields[key] = value.strip()
    return fields


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def seat_loop(index, count, server_port, client_port, end, gap_s, max_wait_s, waits):
    """Seat index of count: a first handshake every gap_s until end (the seats spread over the
    gap); each wait in seconds, or None, goes to waits."""
    sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    sock.bind((f"127.1.0.{index + 1}", client_port))
    datagram = handshake(f"SEAT{index:03d}")
    time.sleep(gap_s * index / count)
    while time.monotonic() < end:
        sock.setblocking(False)
        try:
            while True:
                sock.recv(65536)  # a late answer to an earlier handshake
        except BlockingIOError:
            pass
        sock.settimeout(max_wait_s)
        start = time.monotonic()
        sock.sendto(datagram, ("127.0.0.1", server_port))
        try:
            sock.recv(65536)
            waits.append(time.monotonic() - start)
        except socket.timeout:
            waits.append(None)
        time.sleep(max(0.0, gap_s - (time.monotonic() - start)))
    sock.close()


def run(label, binary, args, sources, rate):
    home = tempfile.mkdtemp(prefix="quorvan-seatflood-")
    ports = write_core_ini(home)
    release_ports()
    core = subprocess.Popen([os.path.abspath(binary), "--home", home],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        if not wait_listen(ports["http"]):
            print(f"{label}: the core did not start", flush=True)
            return None
        # The seat port opens just after the others: a handshake answered says it is up.
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        probe.bind(("127.1.1.1", ports["clientUdp"]))
        probe.settimeout(0.2)
        for _ in range(100):
            probe.sendto(handshake("PROBE"), ("127.0.0.1", ports["serverUdp"]))
            try:
                probe.recv(64)
                break
            except socket.timeout:
                pass
        probe.close()
        log_before = log_bytes(home)
        drops_before = udp_socket_drops(ports["serverUdp"])
        counters_before = udp_counters()
        cpu_before = cpu_seconds(core.pid)
        rss_before = status_of(core.pid)["VmRSS"]

        flood = start_udp_flood(args.flooder, ports["serverUdp"], sources, args.threads, args.seconds, rate)
        time.sleep(0.5)  # the flood at full speed before the seats start
        waits = []
        end = time.monotonic() + args.seconds - 1.5
        seats = [threading.Thread(target=seat_loop, args=(i, args.seats, ports["serverUdp"], ports["clientUdp"], end,
                                                          args.gap_ms / 1000, args.max_wait_s, waits))
                 for i in range(args.seats)]
        for s in seats:
            s.start()
        for s in seats:
            s.join()
        reached = flood.communicate(timeout=args.seconds + 30)[0].strip()
        time.sleep(1)  # the log written
        drops = udp_socket_drops(ports["serverUdp"]) - drops_before
        counters = udp_counters()
        status = status_of(core.pid)
        cpu = cpu_seconds(core.pid) - cpu_before
        log_growth = log_bytes(home) - log_before
        limit_s = args.limit_ms / 1000
        answered = [w for w in waits if w is not None]
        within = sum(1 for w in answered if w <= limit_s)
        share = within / len(waits) if waits else 0.0
        worst = f"{max(answered) * 1000:.0f} ms" if answered else "-"
        print(f"{label}, flood {'at full speed' if rate == 0 else f'capped at {rate} a second'} from "
              f"{len(sources)} address{'es' if len(sources) > 1 else ''} ({', '.join(sources)}): {reached}",
              flush=True)
        print(f"  seats: {within}/{len(waits)} handshakes answered within {args.limit_ms} ms ({100 * share:.1f} %), "
              f"worst wait {worst}, {len(waits) - len(answered)} never answered (waited {args.max_wait_s} s)",
              flush=True)
        print(f"  kernel drops on the seat port: {drops}; the machine's RcvbufErrors "
              f"+{counters['RcvbufErrors'] - counters_before['RcvbufErrors']}, InErrors "
              f"+{counters['InErrors'] - counters_before['InErrors']}", flush=True)
        print(f"  core: CPU {cpu:.1f} s in the run, RSS {rss_before} before, peak {status['VmHWM']}; "
              f"log +{log_growth / 1024:.1f} KiB", flush=True)
        return share
    finally:
        core.terminate()
        try:
            core.wait(timeout=30)
        except subprocess.TimeoutExpired:
            core.kill()
        shutil.rmtree(home, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin", "QuorvanServer"))
    parser.add_argument("--before", default="")
    parser.add_argument("--flooder", default=os.path.join(here, "..", "build", "bin", "udp_flood"))
    parser.add_argument("--addresses", default="1,2")
    parser.add_argument("--threads", type=int, default=4)
    parser.add_argument("--rates", default="0,800000", help="flood rates, datagrams a second (0: full speed)")
    parser.add_argument("--seconds", type=int, default=20)
    parser.add_argument("--seats", type=int, default=20)
    parser.add_argument("--gap-ms", type=int, default=500)
    parser.add_argument("--limit-ms", type=int, default=1000)
    parser.add_argument("--max-wait-s", type=float, default=5)
    args = parser.parse_args()
    print(f"load average before: {os.getloadavg()[0]:.1f}", flush=True)
    failed = False
    builds = ([("before", args.before)] if args.before else []) + [("after", args.bin)]
    for rate in (int(r) for r in args.rates.split(",")):
        for count in (int(n) for n in args.addresses.split(",")):
            for label, binary in builds:
                share = run(label, binary, args, FLOOD_SOURCES[:count], rate)
                if label == "after" and (share is None or share < GOAL_SHARE):
                    failed = True
                print(f"  load average: {os.getloadavg()[0]:.1f}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
