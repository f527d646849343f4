"""What the tests of `scripts/run`'s stop share: a process's state, and the stop signals sent as
a user sends them."""
import os
import subprocess
import time


def stat_fields(pid):
    """State and parent of a process, or None when it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return fields[0], int(fields[1])
    except (OSError, IndexError, ValueError):
        return None


def alive(pid):
    """A process that has not ended (a zombie has)."""
    fields = stat_fields(pid)
    return fields is not None and fields[0] not in ("Z", "X")


def parent_of(pid):
    fields = stat_fields(pid)
    return fields[1] if fields else -1


def stop_script(script, signal_number, second_after_s, to_group, deadline_s):
    """Sends the signal to the script (to_group: to its whole process group, as a terminal's Ctrl+C
    does), with second_after_s the same signal again that long after the first (a second Ctrl+C,
    an impatient second kill), and waits for the script's end. Returns the seconds from the first
    signal to its end, None when it did not end within deadline_s."""
    def send():
        if to_group:
            os.killpg(script.pid, signal_number)
        else:
            script.send_signal(signal_number)

    send()
    sent = time.monotonic()
    if second_after_s is not None:
        time.sleep(second_after_s)
        if script.poll() is None:
            send()
    try:
        script.wait(timeout=deadline_s)
    except subprocess.TimeoutExpired:
        return None
    return time.monotonic() - sent
