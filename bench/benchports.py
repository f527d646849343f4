"""Free loopback ports for the bench scripts that start the core and its peers."""

import contextlib
import os
import socket
import subprocess
import sys
import tempfile
import time

_held = []


def free_port():
    """A port free for TCP and UDP; held until release_ports(), so no two picks are the same."""
    while True:
        tcp = socket.socket()
        tcp.bind(("127.0.0.1", 0))
        port = tcp.getsockname()[1]
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        try:
            udp.bind(("127.0.0.1", port))
        except OSError:
            tcp.close()
            continue
        _held.extend((tcp, udp))
        return port


def release_ports():
    while _held:
        _held.pop().close()


CORE_PORTS = ("console", "voice", "billing", "http", "serverUdp", "clientUdp", "controlUdp")


def write_core_ini(home, ports=None, settings="", sections=""):
    """Writes the core's VexoServer.Ini in home on loopback: the ports given, free ones (held until
    release_ports()) for the others; settings are more [Settings] lines, sections further
    sections. Returns every port by name."""
    ports = dict(ports or {})
    for name in CORE_PORTS:
        ports.setdefault(name, free_port())
    with open(os.path.join(home, "VexoServer.Ini"), "w", newline="\r\n") as ini:
        ini.write("[Settings]\n")
        ini.write(f"ServerPort_Console={ports['console']}\nVoicePort={ports['voice']}\nBillingPort={ports['billing']}\n")
        ini.write(f"ServerHttpPort={ports['http']}\nServerUdpPort={ports['serverUdp']}\n")
        ini.write(f"ClientUdpPort={ports['clientUdp']}\nControlUdpPort={ports['controlUdp']}\nLocalIp=127.0.0.1\n")
        ini.write(settings)
        ini.write(sections)
    return ports


def wait_listen(port, seconds=30):
    """True once something accepts connections on 127.0.0.1:port; False after seconds."""
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.1)
    return False


def http_body(port, target, timeout=60, encoding="utf-8", source=None, method="GET", body=b""):
    """The body of a request for target on 127.0.0.1:port (from the loopback address source when
    given; a GET unless method and body say otherwise), or None when the connection closed
    without an answer; raises OSError when there is no connection or it breaks."""
    with socket.create_connection(("127.0.0.1", port), timeout=timeout,
                                  source_address=(source, 0) if source else None) as s:
        length = f"Content-Length: {len(body)}\r\n" if method != "GET" else ""
        s.sendall(f"{method} {target} HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n{length}\r\n".encode() + body)
        data = b""
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
    if not data:
        return None
    return data.split(b"\r\n\r\n", 1)[-1].decode(encoding, "replace")


def status_kb(pid, key):
    """A kilobyte figure of /proc/PID/status (VmRSS, VmHWM ...); 0 when it has none."""
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def read_answer(stream):
    """One answer read from a keep-alive connection's file object: (status line, body, the
    length its head gave)."""
    status = stream.readline()
    length = 0
    while True:
        line = stream.readline()
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
        if line in (b"\r\n", b""):
            break
    return status, stream.read(length), length


@contextlib.contextmanager
def core_in_home(binary, music=None, settings="", wrapper=(), listen_seconds=30):
    """A core of its own in a temporary home on free loopback ports, with files in its music
    folder (name -> bytes), more [Settings] lines, and a command to run it under (valgrind ...);
    yields (process, ports by name, home) once its HTTP port listens, and stops it after."""
    with tempfile.TemporaryDirectory() as home:
        os.makedirs(os.path.join(home, "Music"))
        for name, data in (music or {}).items():
            with open(os.path.join(home, "Music", name), "wb") as f:
                f.write(data)
        ports = write_core_ini(home, settings=settings)
        release_ports()
        core = subprocess.Popen([*wrapper, binary, "--home", home], stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            if not wait_listen(ports["http"], listen_seconds):
                sys.exit(f"{binary}: the core did not listen")
            yield core, ports, home
        finally:
            core.terminate()
            core.wait(120)
