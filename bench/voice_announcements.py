#!/usr/bin/env python3
"""Announcements heard whole on a sound server, run by hand (never by CTest; real time, minutes):

    bench/voice_announcements.py [--count 200] [--bindir build/bin] [--kinds call,speech,song]
        [--gap S] [--suspend-on-idle S | --no-keep-alive] [--recorder each|continuous]
        [--recorder-latency MS] [--reference]

Starts a private PulseAudio server with a null sink and records its monitor, then the real core
(QuorvanServer) and the real Voxhall on free ports of 127.0.0.1. Sends --count announcements
through the core, one at a time after --gap idle seconds, in turn: a seat's call (stock wave files
the voice program joins), a console broadcast over a looping background, a console broadcast of
spoken text alone, and a requested song cut by a seat's call. By default a stream of silence keeps
the sink rendering; --no-keep-alive lets it idle between announcements (as in the trial), and
--suspend-on-idle S loads the server's suspend-on-idle with that timeout. The recorder is started
before each request (each) or runs through the whole run (continuous, as the trial's).

Each is measured in the recording between its request and the last of its done lines: the sound
heard against its media's length (within 5 %), done reported without sound, not heard, and the
longest wait for a done (a stuck queue never ends). The stock waves are tones switched on and off
in a pattern of their own, so that the recording lines up with the wave the announcement started
with (not for a broadcast over a background, whose bed hides it): its onset is how much later than
that wave's first sound the recorded sound starts, reported per announcement (a loss of 0.3 s is
about 3 % of a call and passes the 5 % check). --reference plays that wave again with paplay after
the same gap and measures it the same way: a start the reference loses too is lost by the
recording, not by the program; a recording whose first window already sounds started late.

What it found (Debian 12, PulseAudio 16.1): the starts lost in the trial's recording (0.1-0.3 s)
are the recording's. With the recorder at parec's default latency, starts go missing for the
program and paplay alike, with the sink idle (never suspended: an open recorder keeps it awake)
or resumed from suspension; with the recorder asking 10 ms (--recorder-latency 10, the default
here and in scripts/cafe-demo), none. The program writes every sample into the server's buffer
before its stream is uncorked (GST_DEBUG=pulse:6 shows the first write at the stream's start,
read index 0, and the uncork after it), so a sink that is resuming delays the sound and loses
none of it.
"""

import argparse
import functools
import math
import os
import random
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
CHIP_MS = 25
# A sound that starts later than its wave lines it up loses its start past this.
ONSET_SLACK_MS = 30


def tone(path, seconds, hz, rate=RATE, gated=True):
    """A tone switched on and off in 25 ms chips by a pattern of the file's own (first and last
    chips on), so that a recording can be lined up with the wave it came from; gated=False sounds
    throughout."""
    os.makedirs(os.path.dirname(path), exist_ok=True)
    chip = rate * CHIP_MS // 1000
    count = int(seconds * rate)
    chips = -(-count // chip)
    pattern = random.Random(os.path.basename(path)).choices((0, 1, 1), k=chips)
    pattern[0] = pattern[1] = pattern[-1] = 1
    if not gated:
        pattern = [1] * chips
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(b"".join(struct.pack("<h", int(8000 * pattern[i // chip] * math.sin(2 * math.pi * hz * i / rate)))
                               for i in range(count)))


def wave_seconds(path):
    with wave.open(path) as w:
        return w.getnframes() / w.getframerate()


def wave_flags(path):
    rate, samples = pcm(path)
    return flags(samples, rate)


def sound_seconds(path):
    return sum(wave_flags(path)) / 100


def sound_span(path):
    loud = [i for i, f in enumerate(wave_flags(path)) if f]
    return (loud[-1] + 1 - loud[0]) / 100 if loud else 0.0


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
    parser.add_argument("--kinds", default="call,background,speech,song",
                        help="the kinds sent in turn (call, background, speech, song)")
    parser.add_argument("--gap", type=float, default=0.5, help="idle seconds before each announcement")
    parser.add_argument("--suspend-on-idle", type=float, default=0, metavar="SECONDS",
                        help="load the server's suspend-on-idle with this timeout (0: not loaded); the stream "
                             "of silence is then left out, or the sink never idles")
    parser.add_argument("--no-keep-alive", action="store_true",
                        help="no stream of silence: the sink idles between announcements (as in the trial)")
    parser.add_argument("--recorder", choices=("each", "continuous"), default="each",
                        help="a recorder started before each request, or one for the whole run (as the trial's)")
    parser.add_argument("--recorder-latency", type=int, default=10, metavar="MS",
                        help="the latency the recorder asks of the monitor; 0 leaves parec's default (as the "
                             "trial's recorder did)")
    parser.add_argument("--reference", action="store_true",
                        help="after each announcement and the same idle gap, play the wave it played with paplay "
                             "and check that recording the same way: a start the reference loses too is the "
                             "recording's, not the program's")
    args = parser.parse_args()
    kinds = args.kinds.split(",")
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
                                  "-L", "module-null-sink sink_name=rec", "-L", "module-always-sink"]
                                 + (["-L", f"module-suspend-on-idle timeout={args.suspend_on_idle:g}"]
                                    if args.suspend_on_idle > 0 else []),
                                 env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(pulse)
        while not os.path.exists(pulse_dir + "/native"):
            time.sleep(0.05)
        env["PULSE_SERVER"] = f"unix:{pulse_dir}/native"
        keep_alive = args.suspend_on_idle <= 0 and not args.no_keep_alive
        if keep_alive:
            # A stream of silence keeps the sink rendering while nothing plays, as on a PC whose
            # sound device never sleeps.
            keep_alive = subprocess.Popen(["pacat", "--playback", "--raw", "--rate=8000", "--channels=1",
                                           "--format=s16le"], env=env, stdin=open("/dev/zero", "rb"))
            processes.append(keep_alive)

        # Stock voice files (every one a short tone), a background, a song.
        stock = os.path.join(voice_home, "DefaultVoice", "xiaoyan")
        for name in stock_names(os.path.join(here, "..", "voice", "TFrm_Voxhall.cpp")):
            tone(os.path.join(stock, name), STOCK_MS / 1000, 440)
        tone(os.path.join(voice_home, "DefaultVoice", "bed.wav"), 1.0, 330)
        song = os.path.join(voice_home, "songs", "song.wav")
        tone(song, SONG_S, 550, gated=False)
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
        whole_run = None
        if args.recorder == "continuous":
            whole_run = Recorder(env, os.path.join(root, "run.wav"), args.recorder_latency)
            processes.append(whole_run.process)
        for n in range(args.count):
            kind = kinds[n % len(kinds)]
            before_done, before_failed = len(log.done), len(log.failed)
            con = os.path.join(voice_home, "DefaultVoice", "ConVoice")
            con_before = set(os.listdir(con)) if os.path.isdir(con) else set()
            custom = os.path.join(voice_home, "CustomVoice")
            custom_before = set(os.listdir(custom)) if os.path.isdir(custom) else set()
            if kind in ("background", "speech"):
                # The core forgets a broadcast still converting when the expiry started by an
                # earlier one runs out: 10 s apart, as a console sends them.
                time.sleep(max(0.0, last_broadcast + BROADCAST_GAP_S - time.monotonic()))
            time.sleep(args.gap)
            state = sink_state(env)
            recorder = whole_run or Recorder(env, os.path.join(root, f"rec{n}.wav"), args.recorder_latency)
            segment = recorder.start_segment()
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
            if not whole_run:
                recorder.stop()
            failed = len(log.failed) - before_failed
            new_con = sorted(set(os.listdir(con)) - con_before) if os.path.isdir(con) else []
            new_custom = sorted(set(os.listdir(custom)) - custom_before) if os.path.isdir(custom) else []
            # The wave the announcement starts with, for its onset: the background's bed sounds
            # under it and hides it, so a broadcast over a background has none.
            opening = None
            if kind in ("call", "song") and new_con:
                # A song's own announcement is joined before the call that cuts it.
                opening = min((os.path.join(con, f) for f in new_con), key=os.path.getmtime)
            elif kind == "speech" and new_custom:
                opening = os.path.join(custom, new_custom[0])
            if kind == "call":
                expected = sum(wave_seconds(os.path.join(con, f)) for f in new_con)
            elif kind == "background":
                expected = sum(wave_seconds(os.path.join(custom, f)) for f in new_custom)
            elif kind == "speech":
                expected = sum(sound_span(os.path.join(custom, f)) for f in new_custom)
            else:
                # The song's sound counts, and so does only the sound of the gated waves around it.
                expected = SONG_S + sum(sound_seconds(os.path.join(con, f)) for f in new_con)
            if os.environ.get("BENCH_DEBUG"):
                print(n, kind, log.done[before_done:], [os.path.basename(f) for f in new_con + new_custom], expected)
            reference = None
            if args.reference and opening:
                time.sleep(args.gap)
                reference = dict(state=sink_state(env))
                recorder = whole_run or Recorder(env, os.path.join(root, f"ref{n}.wav"), args.recorder_latency)
                reference["segment"] = recorder.start_segment()
                subprocess.run(["paplay", "-d", "rec", opening], env=env, check=False)
                time.sleep(0.3)
                if not whole_run:
                    recorder.stop()
            results.append(dict(kind=kind, n=n, segment=segment, ok=ok, failed=failed, expected=expected,
                                wait=done_at - sent, answer=answer, opening=opening, state=state,
                                reference=reference))

        if whole_run:
            whole_run.stop()
        print(f"sink: suspend-on-idle {f'after {args.suspend_on_idle:g} s' if args.suspend_on_idle > 0 else 'not loaded'}"
              f"{', kept busy by a stream of silence' if keep_alive else ''}; recorder: {args.recorder}; "
              f"{f'recorder latency {args.recorder_latency} ms' if args.recorder_latency > 0 else 'recorder latency parec default'}; "
              f"idle gap before each: {args.gap:g} s")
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


class Recorder:
    """parec on the sink's monitor into a wave file; marks are byte counts of its sound data, so
    that one recording for a whole run can be cut into each announcement's part."""

    RATE = 8000

    def __init__(self, env, path, latency_ms=10):
        self.path = path
        self.parts = []
        latency = ["--latency-msec=%d" % latency_ms] if latency_ms > 0 else []
        self.process = subprocess.Popen(["parec", *latency, "-d", "rec.monitor", "--file-format=wav",
                                         "--rate=%d" % self.RATE, "--channels=1", path], env=env)
        # Taking sound (a tenth of a second of it) before anything is asked.
        deadline = time.monotonic() + 10
        while time.monotonic() < deadline and self.mark() < self.RATE * 2 // 10:
            time.sleep(0.01)

    def mark(self):
        try:
            with open(self.path, "rb") as f:
                head = f.read(512)
            at = head.find(b"data")
            return os.path.getsize(self.path) - (at + 8) if at >= 0 else 0
        except OSError:
            return 0

    def start_segment(self):
        """A part of the recording from now to the start of the next part or the recording's end:
        a recorder at its default latency writes seconds at a time, so an end marked at once would
        cut a sound off."""
        at = self.mark()
        for part in self.parts:
            part[2] = at
        self.parts = [[self.path, at, None]]
        return self.parts[0]

    def stop(self):
        self.process.terminate()
        self.process.wait()
        for part in self.parts:
            part[2] = self.mark()
        self.parts = []


def sink_state(env):
    """The null sink's state as the server tells it (RUNNING, IDLE or SUSPENDED)."""
    out = subprocess.run(["pactl", "list", "sinks", "short"], env=dict(env, LC_ALL="C"), capture_output=True,
                         text=True).stdout
    return next((line.split()[-1] for line in out.splitlines() if "\trec\t" in line), "?")


@functools.lru_cache(maxsize=4)
def pcm(path):
    """(rate, mono samples) of a 16-bit wave file, read past a header not yet finished."""
    with open(path, "rb") as f:
        data = f.read()
    rate = struct.unpack("<I", data[24:28])[0]
    channels = struct.unpack("<H", data[22:24])[0]
    body = data[data.find(b"data") + 8:]
    samples = struct.unpack("<%dh" % (len(body) // 2), body[: len(body) // 2 * 2])
    return rate, samples[::channels]


def flags(samples, rate, level=200):
    """One flag a 10 ms window (exact at any rate): whether it sounds."""
    edges = [k * rate // 100 for k in range(len(samples) * 100 // rate + 1)] + [len(samples)]
    return [max((abs(x) for x in samples[a:b]), default=0) > level for a, b in zip(edges, edges[1:]) if b > a]


def onset_ms(wave_path, segment):
    """How much later than its wave the recorded sound starts, in ms (10 ms steps; negative is
    earlier), with the recording lined up with the wave by the pattern of its sound; and whether
    the recording already sounded in its first window (it started after the sound did). None when
    either holds no sound."""
    path, first, last = segment
    rate, samples = pcm(path)
    rec = flags(samples[first // 2:last // 2], rate)
    want = wave_flags(wave_path)
    if not any(rec) or not any(want):
        return None
    best, shift = None, 0
    for s in range(-len(want) + 1, len(rec)):
        score = 0
        for i, w in enumerate(want):
            r = rec[s + i] if 0 <= s + i < len(rec) else False
            score += (1 if w else 0) if r == w else -1
        if best is None or score > best:
            best, shift = score, s
    expected = shift + want.index(True)
    start = max(0, expected - 30)
    heard = next((i for i in range(start, len(rec)) if rec[i]), None)
    if heard is None:
        return None
    return (heard - expected) * 10, rec[0]


def report(results):
    whole = short = long_ = silent_done = stuck = failed = 0
    worst = 0.0
    lines = []
    onsets, reference_onsets, started_late = [], [], 0
    # Starts the program lost, by what its reference did after the same gap: lost too (the
    # recording's), whole (the program's), or not measured.
    paired = {"lost too": 0, "whole": 0, "not measured": 0}
    reference_alone = 0
    for r in results:
        path, first, last = r["segment"]
        rate, samples = pcm(path)
        per_s, loud_flags = 100, flags(samples[first // 2:last // 2], rate)
        loud = [i for i, f in enumerate(loud_flags) if f]
        # Speech has quiet gaps between words: its span counts; a cut song counts its sound.
        if r["kind"] == "song":
            heard = len(loud) / per_s
        else:
            heard = (loud[-1] + 1 - loud[0]) / per_s if loud else 0.0
        if os.environ.get("BENCH_DEBUG"):
            print(r["n"], r["kind"], stretches(loud_flags, per_s))
        lates = {}
        for source, into, label in ((r, onsets, "program"), (r["reference"], reference_onsets, "paplay")):
            if not source or not r["opening"] or (source is r and not r["ok"]):
                continue
            found = onset_ms(r["opening"], source["segment"])
            if found is None:
                continue
            late, at_once = found
            if at_once:
                # The recorder took its first window in the middle of the sound: the recording
                # started late, whatever the player did.
                started_late += 1
                lines.append(f"  #{r['n']} {r['kind']} ({label}): recording started late (sink {source['state']})")
                continue
            into.append(late)
            lates[label] = late
            if late > ONSET_SLACK_MS:
                lines.append(f"  #{r['n']} {r['kind']} ({label}): start lost, heard {late} ms late "
                             f"(sink {source['state']} at the request)")
        if lates.get("paplay", 0) > ONSET_SLACK_MS and lates.get("program", ONSET_SLACK_MS + 1) <= ONSET_SLACK_MS:
            reference_alone += 1
        if lates.get("program", 0) > ONSET_SLACK_MS and r["reference"]:
            reference = lates.get("paplay")
            paired["not measured" if reference is None else "lost too" if reference > ONSET_SLACK_MS else "whole"] += 1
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
    for label, values in (("program", onsets), ("paplay reference", reference_onsets)):
        if not values:
            continue
        lost = [v for v in values if v > ONSET_SLACK_MS]
        ordered = sorted(values)
        print(f"onset against the wave ({label}): {len(lost)} of {len(values)} lost more than {ONSET_SLACK_MS} ms"
              f"{f' ({min(lost)}-{max(lost)} ms)' if lost else ''}; offset min {ordered[0]} ms, median "
              f"{ordered[len(ordered) // 2]} ms, max {ordered[-1]} ms")
    if reference_onsets:
        print(f"starts the program lost, its reference after the same gap: lost too {paired['lost too']}, "
              f"whole {paired['whole']}, not measured {paired['not measured']}; starts the reference lost where "
              f"the program's was whole: {reference_alone}")
    if started_late:
        print(f"recording started late (not counted above): {started_late}")
    for line in lines[:40]:
        print(line)


if __name__ == "__main__":
    main()
