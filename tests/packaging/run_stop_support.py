"""What the tests of `scripts/run`'s stop share: a process's state, and the stop signals sent as
a user sends them."""
import os
import signal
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


def start_script(arguments, env, log_path):
    """Starts scripts/run with its output in log_path, in a session of its own; SIGINT as a
    terminal's Ctrl+C finds it, even where the test started with it ignored. Returns the process
    and a function that reads its output so far."""
    root = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
    with open(log_path, "w") as log:
        script = subprocess.Popen(
            [os.path.join(root, "scripts", "run")] + arguments, env=env, stdout=log,
            stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, start_new_session=True,
            preexec_fn=lambda: signal.signal(signal.SIGINT, signal.SIG_DFL))

    def script_log():
        with open(log_path, errors="replace") as f:
            return f.read()

    return script, script_log


def run_rows(title, rows, run_row, more=None):
    """Runs each row (signal, a second signal after s or None, to the process group, then what the
    test adds), prints its name and failures, and gives the exit status; more(row) names the added
    fields."""
    failed = False
    for row in rows:
        signal_number, second_after_s, to_group = row[:3]
        name = (f"{signal.Signals(signal_number).name}"
                f"{' to the process group' if to_group else ''}"
                f"{f' twice, {second_after_s * 1000:.0f} ms apart' if second_after_s else ''}"
                f"{f', {more(row)}' if more else ''}")
        print(f"row: {name}", flush=True)
        for failure in run_row(*row):
            print(f"FAILED ({name}): {failure}", flush=True)
            failed = True
    print(f"{title}: " + ("FAILED" if failed else "ok"))
    return 1 if failed else 0
