#!/usr/bin/env python3
"""Stop probe of the core service, run by hand (never by CTest):

    bench/stop_probe.py [--bin build/bin] [--rounds 3]

Starts the real QuorvanServer on free ports of 127.0.0.1 in a temporary program folder, with
the stand-in web service as its web service, and measures how long SIGTERM takes to end it
while a console command waits:
  1. web: a console log-in whose web request gets no answer (the stand-in delays it 30 s);
  2. database: a sale while another process holds a write transaction on Cashier.db.
The target is 2 s in each case. After the database case the lock is released, the core is
started again and the same sale is sent once more: it must be answered "1" and stored once.
Prints one line per figure.
"""

import argparse
import json
import os
import signal
import sqlite3
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

from benchports import free_port, http_body, release_ports, wait_listen, write_core_ini

STOP_TARGET_S = 2.0
START_WAIT_S = 60
EXIT_WAIT_S = 120
WAIT_UNDER_WAY_S = 1.0


def get(port, target, timeout=60):
    """The body of a GET, or a note on why there was none."""
    try:
        body = http_body(port, target, timeout)
    except OSError as e:
        return f"<no answer: {e}>"
    return "<connection closed without an answer>" if body is None else body


def enc(text):
    return urllib.parse.quote(text, safe="")


class Core:
    def __init__(self, binary, home, ports):
        self.binary, self.home, self.ports = binary, home, ports
        self.process = None

    def start(self):
        self.process = subprocess.Popen([self.binary, "--home", self.home],
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        if not wait_listen(self.ports["http"], START_WAIT_S):
            sys.exit("the core's HTTP port did not open")

    def stop_timed(self):
        start = time.monotonic()
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(EXIT_WAIT_S)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return None
        return time.monotonic() - start


def while_waiting(core, target):
    """Sends target, then SIGTERM once its wait is under way; (stop seconds, answer)."""
    answer = {}
    request = threading.Thread(target=lambda: answer.setdefault("body", get(core.ports["http"], target)))
    request.start()
    time.sleep(WAIT_UNDER_WAY_S)
    took = core.stop_timed()
    request.join()
    return took, answer.get("body")


def verdict(took):
    if took is None:
        return "did not end"
    return f"{took:.2f} s ({'within' if took <= STOP_TARGET_S else 'OVER'} the {STOP_TARGET_S:.0f} s target)"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--bin", default="build/bin")
    parser.add_argument("--rounds", type=int, default=3)
    args = parser.parse_args()

    home = tempfile.mkdtemp(prefix="quorvan-stop-")
    web_root = tempfile.mkdtemp(prefix="quorvan-stop-web-")
    web = free_port()
    ports = write_core_ini(home, {"web": web}, settings=f"BaseUrl=http://127.0.0.1:{web}/index.php?\n",
                           sections="[AutoMusic]\nIsAutoMusic=0\n")
    release_ports()
    with open(os.path.join(web_root, "consoleLogin.delay"), "w") as delay:
        delay.write("30000")
    # No cafe session: a later core's log-in would otherwise be refused at once for its cookie.
    with open(os.path.join(web_root, "netbarLogin.status"), "w") as status:
        status.write("500")
    web = subprocess.Popen([os.path.join(args.bin, "standin-webservice"), "--root", web_root,
                            "--port", str(ports["web"])], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    core = Core(os.path.join(args.bin, "QuorvanServer"), home, ports)
    try:
        if not wait_listen(ports["web"], START_WAIT_S):
            sys.exit("the stand-in web service did not open its port")
        login = "/Iapplication/checkLogin/username/u/userpass/p/market_ip/1.2.3.4/netbar_name/x"
        for n in range(args.rounds):
            core.start()
            took, body = while_waiting(core, login)
            print(f"web round {n + 1}: stop took {verdict(took)}; the log-in was answered {body!r}")

        for n in range(args.rounds):
            sale = json.dumps({"CounterId": 7, "ID": f"S-{n}", "Sum": 2.5, "In": 2.5, "Out": 0.0, "UserId": "u1",
                               "UserName": "bench", "ListInfo": [{"ListId": 1, "GoodsId": 42, "Price": 2.5,
                                                                  "Count": 1, "Sum": 2.5, "GoodsName": "cola"}]})
            target = "/Iapplication/setonesellofjson/" + enc(sale)
            core.start()
            holder = sqlite3.connect(os.path.join(home, "Cashier.db"), timeout=0, isolation_level=None)
            holder.execute("BEGIN EXCLUSIVE")
            took, body = while_waiting(core, target)
            holder.execute("ROLLBACK")
            holder.close()
            core.start()
            again = get(ports["http"], target)
            core.stop_timed()
            with sqlite3.connect(os.path.join(home, "Cashier.db")) as check:
                rows = check.execute("select count(*) from Tb_Sell_Main where Sell_Main_Id = ?", (f"S-{n}",)).fetchone()[0]
            print(f"database round {n + 1}: stop took {verdict(took)}; the sale was answered {body!r}, "
                  f"then {again!r} after the restart; stored {rows} time(s)")
    finally:
        if core.process and core.process.poll() is None:
            core.process.kill()
        web.terminate()
        web.wait()
    print(f"program folder {home}")


if __name__ == "__main__":
    main()
