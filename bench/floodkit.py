"""Pieces shared by the flood benches: packets, the target's memory and log size, and floods."""

import multiprocessing
import os
import signal
import socket
import struct
import subprocess
import threading
import time

FLOOD_CHUNK_PACKETS = 8192
SAMPLE_GAP_S = 0.05
FLOOD_BEFORE_SIGTERM_S = 3
EXIT_WAIT_S = 600
HANDSHAKE_FIRST = 1
MSG_CLT_HANDSHAKE = 0x20210


def packet(code, param=0, body=b""):
    return struct.pack("<ii", code, param) + body


def handshake(pc_name):
    """A seat's first handshake datagram."""
    return packet(MSG_CLT_HANDSHAKE, HANDSHAKE_FIRST, pc_name.encode().ljust(31, b"\0"))


def rss_kb(pid):
    """Resident memory of pid in KiB, -1 once it is gone."""
    try:
        with open(f"/proc/{pid}/status") as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return -1


def log_bytes(home):
    total = 0
    for folder, _, files in os.walk(os.path.join(home, "Log")):
        total += sum(os.path.getsize(os.path.join(folder, f)) for f in files)
    return total


def flood_datagrams(port, source, datagram, stop, sent):
    """Sends datagram from source to the port at full speed until stop; the count goes to sent.value."""
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((source, 0))
    count = 0
    while not stop.is_set():
        for _ in range(1000):
            try:
                s.sendto(datagram, ("127.0.0.1", port))
                count += 1
            except OSError:
                pass
    sent.value = count


def flood_processes(seconds, target, args_list):
    """Runs target(*args, stop, sent) in a process of its own for each args of args_list for
    seconds, then sets stop; returns what each put in sent.value."""
    stop = multiprocessing.Event()
    counts = [multiprocessing.Value("q", 0) for _ in args_list]
    workers = [multiprocessing.Process(target=target, args=(*args, stop, sent))
               for args, sent in zip(args_list, counts)]
    for w in workers:
        w.start()
    time.sleep(seconds)
    stop.set()
    for w in workers:
        w.join()
    return [c.value for c in counts]


def start_udp_flood(flooder, port, sources, threads, seconds, rate=0):
    """bench/udp_flood (C++, sendmmsg on several threads: Python does not reach a LAN's rate)
    flooding 127.0.0.1:port with seats' handshakes from the loopback addresses in sources for
    seconds, at full speed or at most rate a second; its one line of output tells the rate it
    reached."""
    return subprocess.Popen([flooder, "--port", str(port), "--from", ",".join(sources), "--threads", str(threads),
                             "--seconds", str(seconds), "--rate", str(rate)], stdout=subprocess.PIPE, text=True)


def udp_socket_drops(port):
    """Datagrams the kernel dropped on the UDP sockets bound to port (/proc/net/udp's last
    column): for a full receive buffer and for a socket filter alike."""
    drops = 0
    with open("/proc/net/udp") as table:
        next(table)
        for row in table:
            fields = row.split()
            if int(fields[1].split(":")[1], 16) == port:
                drops += int(fields[-1])
    return drops


def udp_counters():
    """The machine's UDP counters (/proc/net/snmp) by name: RcvbufErrors counts only datagrams
    dropped for a full receive buffer, InErrors those and the ones a socket filter dropped."""
    with open("/proc/net/snmp") as snmp:
        rows = [line.split() for line in snmp if line.startswith("Udp:")]
    return dict(zip(rows[0][1:], (int(v) for v in rows[1][1:])))


def flood_stream(port, chunk, total, stop):
    """Writes chunk repeatedly on one connection until total bytes went out or stop is set."""
    try:
        with socket.create_connection(("127.0.0.1", port)) as s:
            sent = 0
            while sent < total and not stop.is_set():
                s.sendall(chunk)
                sent += len(chunk)
    except OSError:
        pass


def heartbeat_and_junk_floods(process, home, port, mib, heartbeat, probe):
    """--mib MiB of heartbeats and as much junk on two connections, then probe() (it prints its
    own line), memory and log figures; then both floods again and SIGTERM in their middle.
    Returns the peak resident memory over both floods in KiB."""
    heartbeats = heartbeat * FLOOD_CHUNK_PACKETS
    junk = b"\x5a" * len(heartbeats)
    peak = [0]
    done = threading.Event()

    def sampler():
        while not done.is_set():
            peak[0] = max(peak[0], rss_kb(process.pid))
            time.sleep(SAMPLE_GAP_S)

    threading.Thread(target=sampler, daemon=True).start()
    try:
        never = threading.Event()
        floods = [threading.Thread(target=flood_stream, args=(port, c, mib << 20, never)) for c in (heartbeats, junk)]
        started = time.monotonic()
        for f in floods:
            f.start()
        for f in floods:
            f.join()
        print(f"{mib} MiB of heartbeats and {mib} MiB of junk taken in {time.monotonic() - started:.1f} s")
        probe()
        print(f"peak resident memory: {peak[0] / 1024:.1f} MiB")
        print(f"log size: {log_bytes(home) / 1024 / 1024:.2f} MiB")

        stop = threading.Event()
        floods = [threading.Thread(target=flood_stream, args=(port, c, 1 << 40, stop), daemon=True)
                  for c in (heartbeats, junk)]
        for f in floods:
            f.start()
        time.sleep(FLOOD_BEFORE_SIGTERM_S)
        term = time.monotonic()
        process.send_signal(signal.SIGTERM)
        try:
            code = process.wait(timeout=EXIT_WAIT_S)
        except subprocess.TimeoutExpired:
            process.kill()
            code = f"killed after {EXIT_WAIT_S} s"
        print(f"exit after SIGTERM in the middle of a flood: {time.monotonic() - term:.2f} s, code {code}")
        stop.set()
        return peak[0]
    finally:
        done.set()
