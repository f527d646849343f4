#!/usr/bin/env python3
"""`scripts/run` (the services: stand-in web service, private PulseAudio, voice program, core)
stopped by SIGTERM or Ctrl+C, also by a second signal moments after the first: every process it
started ends, and the script exits only once they are gone.

The build's real programs on free ports in a temporary trial folder, no display, no desktop sound
server (the script starts its private one).
  run_services_stop_test.py BUILD_DIR
"""
import fcntl
import os
import shutil
import signal
import socket
import sys
import tempfile
import time

from run_stop_support import alive, run_rows, start_script, stat_fields, stop_script

# Generous for a loaded machine: the trial's start (the core waits for the stand-in's
# configuration), and its stop (what is left after 10 s is killed).
START_DEADLINE_S = 180
STOP_DEADLINE_S = 40
# Ports as the C++ tests' FreePort hands them out: a lock file per port in a folder shared by the
# test processes, so that tests running side by side never take the same port.
PORT_LOCKS = "/tmp/quorvan-test-ports"
FIRST_PORT = 20001
PORT_COUNT = 12000
held_port_locks = []


def bindable(port):
    for kind in (socket.SOCK_STREAM, socket.SOCK_DGRAM):
        with socket.socket(socket.AF_INET, kind) as s:
            try:
                s.bind(("0.0.0.0", port))
            except OSError:
                return False
    return True


def free_port():
    try:
        os.mkdir(PORT_LOCKS, 0o1777)
        os.chmod(PORT_LOCKS, 0o1777)
    except FileExistsError:
        pass
    start = (os.getpid() * 7919 + time.monotonic_ns()) % PORT_COUNT
    for attempt in range(PORT_COUNT):
        port = FIRST_PORT + (start + attempt) % PORT_COUNT
        try:
            fd = os.open(os.path.join(PORT_LOCKS, str(port)), os.O_RDONLY | os.O_CREAT, 0o666)
        except OSError:
            continue
        try:
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        except OSError:
            os.close(fd)
            continue
        if bindable(port):
            held_port_locks.append(fd)
            return port
        os.close(fd)
    raise RuntimeError("no free port")


def descendants(root):
    """The living processes below root."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            fields = stat_fields(int(entry))
            if fields and fields[0] not in ("Z", "X"):
                children.setdefault(fields[1], []).append(int(entry))
    found, todo = [], [root]
    while todo:
        for child in children.get(todo.pop(), []):
            found.append(child)
            todo.append(child)
    return found


def command_of(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            return f.read().replace(b"\0", b" ").decode(errors="replace").strip()
    except OSError:
        return "?"


def run_row(build, signal_number, second_after_s, to_group):
    """One row; returns a list of failures (empty when it holds)."""
    work = tempfile.mkdtemp(prefix="run-services-stop-")
    script = None
    started = []
    try:
        run = os.path.join(work, "run")
        ports = {name: free_port() for name in ("WEB", "VOICE", "CONSOLE", "HTTP", "SEAT_UDP")}
        env = dict(os.environ)
        env.update({f"QUORVAN_{name}_PORT": str(port) for name, port in ports.items()})
        # No desktop sound server to find: the trial starts its private one.
        env.update(QUORVAN_BUILD_DIR=build, QUORVAN_RUN_DIR=run, QUORVAN_RUN_NO_BUILD="1",
                   XDG_RUNTIME_DIR=os.path.join(work, "runtime"), HOME=work)
        os.makedirs(env["XDG_RUNTIME_DIR"], mode=0o700)
        for name in ("PULSE_SERVER", "DISPLAY", "WAYLAND_DISPLAY", "QUORVAN_HOME"):
            env.pop(name, None)
        log_path = os.path.join(work, "script.log")
        script, script_log = start_script([], env, log_path)

        deadline = time.monotonic() + START_DEADLINE_S
        while time.monotonic() < deadline and script.poll() is None:
            if "The cafe runs on this machine" in script_log():
                break
            time.sleep(0.1)
        if script.poll() is not None or "The cafe runs on this machine" not in script_log():
            return [f"the trial did not start (script {'ended' if script.poll() is not None else 'runs'}):\n"
                    f"{script_log()}"]
        started = descendants(script.pid)
        commands = " | ".join(command_of(pid) for pid in started)
        for part in ("standin-webservice", "pulseaudio", "Voxhall", "QuorvanServer"):
            if part not in commands:
                return [f"no {part} among what the trial runs: {commands}\n{script_log()}"]

        took = stop_script(script, signal_number, second_after_s, to_group, STOP_DEADLINE_S)
        if took is None:
            return [f"the script did not end within {STOP_DEADLINE_S} s:\n{script_log()}"]
        left = [f"{pid} {command_of(pid)}" for pid in started if alive(pid)]
        if left:
            # Given time to show whether they were only slow, or never told.
            time.sleep(4)
            later = [f"{pid} {command_of(pid)}" for pid in started if alive(pid)]
            return [f"the script ended after {took:.2f} s (exit {script.returncode}) while these ran: "
                    f"{left}; 4 s later still: {later}\nscript output:\n{script_log()}"]
        print(f"  stopped {len(started)} processes in {took:.2f} s", flush=True)
        return []
    finally:
        if script is not None and script.poll() is None:
            os.killpg(script.pid, signal.SIGKILL)
            script.wait()
        for pid in started:
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        while held_port_locks:
            os.close(held_port_locks.pop())
        shutil.rmtree(work, ignore_errors=True)


def main():
    build = sys.argv[1]
    # signal, a second signal after (s), to the process group (a terminal's Ctrl+C)
    rows = [
        (signal.SIGTERM, None, False),
        (signal.SIGTERM, 0.05, False),
        (signal.SIGTERM, 0.02, False),
        (signal.SIGINT, 0.05, True),
    ]
    return run_rows("scripts/run stops the services", rows,
                    lambda signal_number, second_after_s, to_group:
                        run_row(build, signal_number, second_after_s, to_group))


if __name__ == "__main__":
    sys.exit(main())
