#!/usr/bin/env python3
"""`scripts/run --desktop` stopped by SIGINT or SIGTERM: the console and both seats it started end
(they are sent the stop signal), also after they replaced themselves (running again from their
folders in a session of their own, as a self-update leaves them), and the script exits only once
they are gone.

The console and the seats are stand-ins (run-stop-standin, placed into the trial's folders as the
build's Console and QuorvanClt), which take a second to end after the stop signal; no display.
  run_desktop_stop_test.py STANDIN
"""
import os
import shutil
import signal
import sys
import tempfile
import time

from run_stop_support import alive, parent_of, run_rows, start_script, stop_script

FOLDERS = ("Console", "Seat1", "Seat2")
# Generous for a loaded machine: the stand-ins' start, and the script's stop (the stand-ins end
# 1 s after the signal; the script kills what is left after 10 s).
START_DEADLINE_S = 60
STOP_DEADLINE_S = 30


def read_pid(folder):
    try:
        with open(os.path.join(folder, "standin.pid")) as f:
            return int(f.read().strip())
    except (OSError, ValueError):
        return None


def run_row(standin, signal_number, replaced, second_after_s=None, to_group=False):
    """One row; returns a list of failures (empty when it holds). With second_after_s, the same
    signal again that long after the first (a second Ctrl+C, an impatient second kill); to_group
    sends it to the script's whole process group, as a terminal's Ctrl+C does."""
    failures = []
    work = tempfile.mkdtemp(prefix="run-desktop-stop-")
    pids = {}
    script = None
    try:
        build = os.path.join(work, "build")
        run = os.path.join(work, "run")
        os.makedirs(os.path.join(build, "bin"))
        for program in ("Console", "QuorvanClt"):
            shutil.copy2(standin, os.path.join(build, "bin", program))
        # What `scripts/run` leaves for --desktop: the core's settings.
        os.makedirs(os.path.join(run, "QuorvanServer"))
        with open(os.path.join(run, "QuorvanServer", "VexoServer.Ini"), "w") as f:
            f.write("[Settings]\n")
        env = dict(os.environ)
        env.update(QUORVAN_BUILD_DIR=build, QUORVAN_RUN_DIR=run, QUORVAN_RUN_NO_BUILD="1",
                   DISPLAY=":9999", QUORVAN_STANDIN_REPLACE="1" if replaced else "0")
        env.pop("PULSE_SERVER", None)
        log_path = os.path.join(work, "script.log")
        script, script_log = start_script(["--desktop"], env, log_path)

        deadline = time.monotonic() + START_DEADLINE_S
        while time.monotonic() < deadline and script.poll() is None:
            for name in FOLDERS:
                pid = read_pid(os.path.join(run, name))
                # Replaced: the process that took over, no longer the script's child.
                if pid and alive(pid) and (not replaced or parent_of(pid) != script.pid):
                    pids[name] = pid
            if len(pids) == len(FOLDERS) and "Ctrl+C stops them" in script_log():
                break
            time.sleep(0.05)
        if len(pids) != len(FOLDERS) or script.poll() is not None:
            return [f"the console and seats did not all start (running: {pids}; script "
                    f"{'ended' if script.poll() is not None else 'runs'}):\n{script_log()}"]
        if replaced:
            for name, pid in pids.items():
                if parent_of(pid) == script.pid:
                    failures.append(f"{name} did not replace itself")

        took = stop_script(script, signal_number, second_after_s, to_group, STOP_DEADLINE_S)
        if took is None:
            return failures + [f"the script did not end within {STOP_DEADLINE_S} s:\n{script_log()}"]
        left = [name for name, pid in pids.items() if alive(pid)]
        if left:
            failures.append(f"the script ended after {took:.2f} s with {', '.join(left)} still running")
        for name in FOLDERS:
            if not os.path.exists(os.path.join(run, name, "standin.stopped")):
                failures.append(f"{name} was not sent a stop signal")
        # A program that ended before the script looked is no error to print.
        if "/proc/" in script_log():
            failures.append("the stop printed the look-ups' errors")
        if failures:
            failures.append(f"script output:\n{script_log()}")
        else:
            print(f"  stopped in {took:.2f} s")
        return failures
    finally:
        if script is not None and script.poll() is None:
            os.killpg(script.pid, signal.SIGKILL)
            script.wait()
        for pid in pids.values():
            if alive(pid):
                try:
                    os.kill(pid, signal.SIGKILL)
                except OSError:
                    pass
        shutil.rmtree(work, ignore_errors=True)


def main():
    standin = sys.argv[1]
    # signal, a second signal after (s), to the process group, replaced themselves
    rows = [(signal_number, None, False, replaced)
            for signal_number in (signal.SIGINT, signal.SIGTERM) for replaced in (False, True)]
    rows += [
        (signal.SIGTERM, 0.02, False, False),
        (signal.SIGTERM, 0.05, False, True),
        (signal.SIGTERM, 0.1, False, False),
        (signal.SIGINT, 0.02, True, True),
        (signal.SIGINT, 0.1, True, False),
    ]
    return run_rows("scripts/run --desktop stops", rows,
                    lambda signal_number, second_after_s, to_group, replaced:
                        run_row(standin, signal_number, replaced, second_after_s, to_group),
                    more=lambda row: "replaced themselves" if row[3] else "as started")


if __name__ == "__main__":
    sys.exit(main())
