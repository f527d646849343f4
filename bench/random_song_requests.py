#!/usr/bin/env python3
"""Random play with an empty music library, run by hand (never by CTest):

    bench/random_song_requests.py [--bin build/bin] [--before OLD_BIN] [--seconds 60] [--unplayable]

For each build (--before first when given, then --bin), starts that build's stand-in web service,
the real voice program and the real core in temporary folders on free loopback ports: automatic
music on, RandomWaitSeconds=1, nothing in the music folder, so every random song comes from the
web service's getRandomMusic. With --unplayable the stand-in names a song it does not hold (a
404, which the voice program cannot play); else its own random song (an older stand-in's was a
404 too). Prints per build how often the core asked getRandomMusic in the --seconds after its
first request, the voice program's lines about songs not heard, and the core's lines about the
pause after songs that could not be played.
"""

import argparse
import json
import os
import subprocess
import tempfile
import time

from benchports import free_port, release_ports, wait_listen, write_core_ini


def log_lines(home):
    lines = []
    for folder, _, files in os.walk(os.path.join(home, "Log")):
        for name in sorted(files):
            with open(os.path.join(folder, name), "rb") as f:
                lines += f.read().decode("gbk", "replace").splitlines()
    return lines


def requests_of(web, action):
    times = []
    try:
        with open(os.path.join(web, "requests.jsonl"), encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    record = json.loads(line)
                except ValueError:
                    continue
                if record.get("action") == action:
                    times.append(record["time"])
    except FileNotFoundError:
        pass
    return times


def run(label, bin_dir, seconds, unplayable):
    with tempfile.TemporaryDirectory() as web, tempfile.TemporaryDirectory() as voice, \
            tempfile.TemporaryDirectory() as core:
        web_port = free_port()
        voice_port = free_port()
        if unplayable:
            with open(os.path.join(web, "getRandomMusic.json"), "w") as f:
                f.write('{"status":1,"data":{"name":"gone","singer":"nobody","url":"${BASE}music/gone.mp3"}}')
        with open(os.path.join(voice, "Voice.Ini"), "w", newline="\r\n") as f:
            f.write(f"[Settings]\nServerPort={voice_port}\n")
        os.makedirs(os.path.join(core, "Music"))
        write_core_ini(core, ports={"voice": voice_port}, settings=(
            f"GetBaseUrl_Addr=http://127.0.0.1:{web_port}/getServerUrl.php\n"
            f"BaseUrl=http://127.0.0.1:{web_port}/index.php?\nUserName=cafe1\n"
            f"VoiceIp=127.0.0.1\nMusicDir={os.path.join(core, 'Music')}\n"),
            sections="[AutoMusic]\nIsAutoMusic=1\nRandomWaitSeconds=1\n")
        release_ports()
        env = dict(os.environ, QT_QPA_PLATFORM="offscreen", XDG_RUNTIME_DIR=voice)
        quiet = dict(stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        started = [subprocess.Popen([os.path.join(bin_dir, "standin-webservice"), "--root", web, "--port",
                                     str(web_port)], **quiet)]
        try:
            wait_listen(web_port)
            started.append(subprocess.Popen([os.path.join(bin_dir, "Voxhall"), "--home", voice], env=env, **quiet))
            wait_listen(voice_port)
            started.append(subprocess.Popen([os.path.join(bin_dir, "QuorvanServer"), "--home", core], **quiet))
            deadline = time.monotonic() + 120
            while not requests_of(web, "getRandomMusic") and time.monotonic() < deadline:
                time.sleep(0.2)
            asked = requests_of(web, "getRandomMusic")
            if not asked:
                print(f"{label} ({bin_dir}): no random song was asked for in 2 minutes")
                return
            time.sleep(seconds)
            window = [t for t in requests_of(web, "getRandomMusic") if t - asked[0] < seconds * 1000]
        finally:
            for process in reversed(started):
                process.terminate()
                process.wait(60)
        not_heard = [line for line in log_lines(voice) if "not heard" in line]
        pauses = [line for line in log_lines(core) if "could not be played" in line or "heard again" in line]
        gaps = [round((b - a) / 1000, 1) for a, b in zip(window, window[1:])]
        print(f"{label} ({bin_dir}):")
        print(f"  getRandomMusic asked {len(window)} times in the {seconds} s after the first; gaps (s): {gaps}")
        print(f"  voice program: {len(not_heard)} lines about announcements not heard")
        for line in pauses:
            print(f"  core: {line}")


def main():
    parser = argparse.ArgumentParser()
    here = os.path.dirname(os.path.abspath(__file__))
    parser.add_argument("--bin", default=os.path.join(here, "..", "build", "bin"))
    parser.add_argument("--before")
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--unplayable", action="store_true")
    options = parser.parse_args()
    if options.before:
        run("before", options.before, options.seconds, options.unplayable)
    run("now", options.bin, options.seconds, options.unplayable)


if __name__ == "__main__":
    main()
