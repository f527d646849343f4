#!/usr/bin/env python3
"""Announcements heard whole on a sound server, run by hand (never by CTest; real time, minutes):

    bench/voice_announcements.py [--count 200] [--bindir build/bin]

Starts a private PulseAudio server with a null sink and records its monitor, then the real core
(QuorvanServer) and the real Voxhall on free ports of 127.0.0.1. Sends --count announcements
through the core, one at a time, in turn: a seat's call (stock wave files the voice program
joins), a console broadcast over a looping background, a console broadcast of spoken text alone,
and a requested song cut by a seat's call. A stream of silence keeps the sink running, so that the
recording keeps the clock's time (a null sink with nothing to play records nothing). Each is measured in the recording between its request
and the last of its done lines: the sound heard against its media's length (within 5 %), done
reported without sound, not heard, and the longest wait for a done (a stuck queue never ends).
"""

import argparse
import math
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import time
import urllib.parse
import wave

from benchports import http_body, release_ports, wait_listen, write_core_ini

RATE = 22050
TOLERANCE = 0.05
STOCK_MS = 250
SONG_S = 4.0
DONE_WAIT_S = 60.0
BROADCAST_GAP_S = 10.5


def tone(path, seconds, hz, rate=RATE):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * math.sin(2 * math.pi * hz * i / rate)))
                               for i in range(int(seconds * rate))))


def wave_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def loud_windows(path, window_ms=10, level=200):
    """(rate of windows per second, list of loud flags), one flag per 10 ms window."""
    with wave.open(path) as w:
        rate, channels, data = w.getframerate(), w.getnchannels(), w.readframes(w.getnframes())
    samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
    step = rate * window_ms // 1000 * channels
    return 1000 // window_ms, [max((abs(x) for x in samples[i:i + step]), default=0) > level
                               for i in range(0, len(samples), step)]


def sound_span(path):
    per_s, flags = loud_windows(path)
    loud = [i for i, f in enumerate(flags) if f]
    return (loud[-1] + 1 - loud[0]) / per_s if loud else 0.0


def http_get(port, target):
    return http_body(port, target, timeout=10, encoding="gbk") or ""


def quoted(text):
    return "/" + urllib.parse.quote('"' + text + '"', safe="")


class VoiceLog:
    """Reads Voxhall's log (GBK) as it grows: its done and not-heard lines."""

    def __init__(self, home):
        self.folder = os.path.join(home, "Log")
        self.done, self.failed = [], []

    def poll(self):
        done, failed = [], []
        if os.path.isdir(self.folder):
            for name in sorted(os.listdir(self.folder)):
                with open(os.path.join(self.folder, name), "rb") as f:
                    for line in f.read().decode("gbk", "replace").splitlines():
                        m = re.search(r"\(TFrm_Voxhall\.DoVoiceEnd\) (\S+)", line)
                        if m:
                            done.append(m.group(1))
                        if "not heard" in line:
                            failed.append(line)
        self.done, self.failed = done, failed


def main():
    # SIGTERM ends the run through the cleanup below.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bindir", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--count", type=int, default=200)
    args = parser.parse_args()
    bindir = os.path.abspath(args.bindir)

    root = tempfile.mkdtemp(prefix="quorvan-voice-bench-")
    pulse_dir, core_home, voice_home = (os.path.join(root, n) for n in ("pulse", "core", "voice"))
    for d in (pulse_dir + "/rt", core_home, voice_home):
        os.makedirs(d)
    env = dict(os.environ, HOME=pulse_dir, PULSE_RUNTIME_PATH=pulse_dir + "/rt", XDG_RUNTIME_DIR=pulse_dir + "/rt",
               QT_QPA_PLATFORM="offscreen")
    env.pop("PULSE_SERVER", None)
    processes = []
    try:
        pulse = subprocess.Popen(["pulseaudio", "-n", "--daemonize=no", "--exit-idle-time=-1", "--use-pid-file=no",
                                  "--system=false", "-L",
                                  f"module-native-protocol-unix socket={pulse_dir}/native auth-anonymous=1",
                                  "-L", "module-null-sink sink_name=rec", "-L", "module-always-sink"],
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(pulse)
        while not os.path.exists(pulse_dir + "/native"):
            time.sleep(0.05)
        env["PULSE_SERVER"] = f"unix:{pulse_dir}/native"
        # A stream of silence keeps the sink rendering while nothing plays, so that a recorder
        # started before a request takes sound at once.
        keep_alive = subprocess.Popen(["pacat", "--playback", "--raw", "--rate=8000", "--channels=1", "--format=s16le"],
                                      env=env, stdin=open("/dev/zero", "rb"))
        processes.append(keep_alive)

        # Stock voice files (every one a short tone), a background, a song.
        stock = os.path.join(voice_home, "DefaultVoice", "xiaoyan")
        for name in stock_names(os.path.join(here, "..", "voice", "TFrm_Voxhall.cpp")):
            tone(os.path.join(stock, name), STOCK_MS / 1000, 440)
        tone(os.path.join(voice_home, "DefaultVoice", "bed.wav"), 1.0, 330)
        song = os.path.join(voice_home, "songs", "song.wav")
        tone(song, SONG_S, 550)
        os.makedirs(os.path.join(voice_home, "Converter"))
        shutil.copy(os.path.join(bindir, "Converter", "Phonarch"), os.path.join(voice_home, "Converter", "Phonarch"))

        ports = write_core_ini(core_home, settings="VoiceIp=127.0.0.1\n", sections="[AutoMusic]\nIsAutoMusic=0\n")
        with open(os.path.join(voice_home, "Voice.Ini"), "w", newline="\r\n") as ini:
            ini.write(f"[Settings]\nServerPort={ports['voice']}\n")
        release_ports()
        voxhall = subprocess.Popen([os.path.join(bindir, "Voxhall"), "--home", voice_home], env=env,
                                   stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(voxhall)
        wait_port(ports["voice"])
        core = subprocess.Popen([os.path.join(bindir, "QuorvanServer"), "--home", core_home], env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(core)
        wait_port(ports["http"])
        log = VoiceLog(voice_home)
        # The core's voice link is up once it takes a broadcast.
        deadline = time.monotonic() + 30
        while http_get(ports["http"], "/Console/ControlCustomCall/%22%22/60" + quoted("准备") + quoted("")) != "1":
            if time.monotonic() > deadline:
                raise SystemExit("the core never linked to the voice program")
            time.sleep(0.2)
        wait_done(log, 0, 0, {"CHT": 1})

        results = []
        last_broadcast = time.monotonic()
        time.sleep(1.0)
        for n in range(args.count):
            kind = ("call", "background", "speech", "song")[n % 4]
            before_done, before_failed = len(log.done), len(log.failed)
            con = os.path.join(voice_home, "DefaultVoice", "ConVoice")
            con_before = set(os.listdir(con)) if os.path.isdir(con) else set()
            custom = os.path.join(voice_home, "CustomVoice")
            custom_before = set(os.listdir(custom)) if os.path.isdir(custom) else set()
            if kind in ("background", "speech"):
                # The core forgets a broadcast still converting when the expiry started by an
                # earlier one runs out: 10 s apart, as a console sends them.
                time.sleep(max(0.0, last_broadcast + BROADCAST_GAP_S - time.monotonic()))
            recording = os.path.join(root, f"rec{n}.wav")
            recorder = start_recorder(env, recording)
            sent = time.monotonic()
            if kind == "call":
                answer = http_get(ports["http"], f"/Client/CallHelp/K{n}/PC{n % 90 + 1:02d}/{n % 3 + 1}")
                ok = wait_done(log, before_done, before_failed, {"CHT": 1})
            elif kind in ("background", "speech"):
                last_broadcast = sent
                bg = quoted("bed.wav") if kind == "background" else quoted("")
                answer = http_get(ports["http"], "/Console/ControlCustomCall/%22%22/60" + quoted(f"请{n}号机的顾客到前台") + bg)
                ok = wait_done(log, before_done, before_failed, {"CHT": 1})
            else:
                # The core announces the song (CMC), then plays it (CMT); a seat's call cuts in.
                address = urllib.parse.quote('"' + song + '"', safe="")
                answer = http_get(ports["http"], f"/Client/CallMusic/PC01//127.0.0.1/s{n}/singer/2/{address}")
                ok = wait_done(log, before_done, before_failed, {"CMC": 1})
                time.sleep(1.5)
                http_get(ports["http"], f"/Client/CallHelp/K{n}/PC{n % 90 + 1:02d}/1")
                ok = ok and wait_done(log, before_done, before_failed, {"CMC": 1, "CMT": 1, "CHT": 1})
            done_at = time.monotonic()
            time.sleep(0.3)
            recorder.terminate()
            recorder.wait()
            failed = len(log.failed) - before_failed
            new_con = sorted(set(os.listdir(con)) - con_before) if os.path.isdir(con) else []
            new_custom = sorted(set(os.listdir(custom)) - custom_before) if os.path.isdir(custom) else []
            if kind == "call":
                expected = sum(wave_seconds(os.path.join(con, f)) for f in new_con)
            elif kind == "background":
                expected = sum(wave_seconds(os.path.join(custom, f)) for f in new_custom)
            elif kind == "speech":
                expected = sum(sound_span(os.path.join(custom, f)) for f in new_custom)
            else:
                expected = SONG_S + sum(wave_seconds(os.path.join(con, f)) for f in new_con)
            if os.environ.get("BENCH_DEBUG"):
                print(n, kind, log.done[before_done:], [os.path.basename(f) for f in new_con + new_custom], expected)
            results.append(dict(kind=kind, n=n, recording=recording, ok=ok,
                                failed=failed, expected=expected, wait=done_at - sent, answer=answer))
            time.sleep(0.5)

        report(results)
    finally:
        for p in reversed(processes):
            if p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    p.kill()
        shutil.rmtree(root, ignore_errors=True)


def stock_names(source):
    """The stock voice file names, as Voxhall lists them."""
    text = open(source, encoding="utf-8").read()
    block = text[text.index("StockVoiceFiles()"):]
    block = block[: block.index("};")]
    return re.findall(r'"([^"]+\.wav)"', block)


def wait_port(port):
    if not wait_listen(port):
        raise SystemExit(f"nothing listens on {port}")


def wait_done(log, before, failed_before, wanted):
    """Waits until the done lines after the first `before` hold at least wanted[prefix] of each ID
    prefix; False on a not-heard line or after a minute."""
    deadline = time.monotonic() + DONE_WAIT_S
    while time.monotonic() < deadline:
        log.poll()
        new = log.done[before:]
        if all(sum(i.startswith(p) for i in new) >= c for p, c in wanted.items()):
            return True
        if len(log.failed) > failed_before:
            return False
        time.sleep(0.05)
    return False


def stretches(flags, per_s, join=0.15):
    runs, start, last = [], None, None
    for i, f in enumerate(flags):
        if not f:
            continue
        if start is None or (i - last - 1) / per_s >= join:
            if start is not None:
                runs.append((round(start / per_s, 2), round((last + 1 - start) / per_s, 2)))
            start = i
        last = i
    if start is not None:
        runs.append((round(start / per_s, 2), round((last + 1 - start) / per_s, 2)))
    return runs


def start_recorder(env, path):
    """parec on the sink's monitor, once it is taking sound (the keep-alive's silence)."""
    recorder = subprocess.Popen(["parec", "--latency-msec=10", "-d", "rec.monitor", "--file-format=wav",
                                 "--rate=8000", "--channels=1", path], env=env)
    deadline = time.monotonic() + 10
    while time.monotonic() < deadline and (not os.path.exists(path) or os.path.getsize(path) < 44 + 1600):
        time.sleep(0.01)
    return recorder


def report(results):
    whole = short = long_ = silent_done = stuck = failed = 0
    worst = 0.0
    lines = []
    for r in results:
        per_s, flags = loud_windows(r["recording"])
        loud = [i for i, f in enumerate(flags) if f]
        # Speech has quiet gaps between words: its span counts; a cut song counts its sound.
        if r["kind"] == "song":
            heard = len(loud) / per_s
        else:
            heard = (loud[-1] + 1 - loud[0]) / per_s if loud else 0.0
        if os.environ.get("BENCH_DEBUG"):
            print(r["n"], r["kind"], stretches(flags, per_s))
        if not r["ok"]:
            stuck += r["failed"] == 0
            failed += r["failed"] > 0
            lines.append(f"  #{r['n']} {r['kind']}: {'not heard (failed)' if r['failed'] else 'no done within 60 s'}")
            continue
        if heard < 0.05:
            silent_done += 1
        deviation = (heard - r["expected"]) / r["expected"] if r["expected"] > 0 else 1.0
        worst = max(worst, abs(deviation))
        if abs(deviation) <= TOLERANCE:
            whole += 1
        else:
            short += deviation < 0
            long_ += deviation > 0
            lines.append(f"  #{r['n']} {r['kind']}: heard {heard:.2f} s of {r['expected']:.2f} s")
    waits = sorted(r["wait"] for r in results)
    print(f"{len(results)} announcements through the core and Voxhall to a PulseAudio null sink")
    for kind in ("call", "background", "speech", "song"):
        print(f"  {kind}: {sum(r['kind'] == kind for r in results)}")
    print(f"heard whole (within {TOLERANCE:.0%}): {whole}; shortened: {short}; longer: {long_}; worst deviation {worst:.1%}")
    print(f"done reported without sound: {silent_done}; not heard (failed, logged): {failed}; no done within 60 s: {stuck}")
    print(f"request to done: median {waits[len(waits) // 2]:.2f} s, max {waits[-1]:.2f} s")
    for line in lines[:20]:
        print(line)


if __name__ == "__main__":
    main()
