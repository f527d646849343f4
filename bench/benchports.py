"""Free loopback ports for the bench scripts that start the core and its peers."""

import socket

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
