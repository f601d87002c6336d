#!/usr/bin/env python3
"""Soak run of the runner on the mgba core with our GBA ROM (not a CI test).

Drives lumenkite-runner for a while with a random mix of commands a shell
sends (input, pause/resume, speed, save/load, screenshots, cheats,
close/reload) and reports, at the start and at the end, the process's
resident memory, open file descriptors and threads, plus every lost or torn
save: a save that was answered with success but whose file is missing or
empty or does not load back at once, a saved file that changed on disk, a
command that got no answer, and a later load of a good save that failed.
The sizes of the states written are reported too (mgba's state size is not
fixed: it depends on what the game did).

Usage:
  bench/soak/soak.py --runner build/default/src/lumenkite-runner \\
      --cores /work/main/build/test-cores \\
      --rom build/default/fixtures/roms/lk_test_rom.gba [--minutes 30] [--seed 1]

Prints one line per minute and a JSON summary at the end; exits 1 when a
save was lost or torn, a command went unanswered, or the runner died.
"""

import argparse
import hashlib
import json
import os
import queue
import random
import subprocess
import sys
import tempfile
import threading
import time

BUTTONS = ["a", "b", "start", "select", "up", "down", "left", "right", "l", "r"]


class Runner:
    def __init__(self, binary, environment):
        self.process = subprocess.Popen(
            [binary], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
            stderr=subprocess.PIPE, env=environment, bufsize=0)
        self.replies = {}
        self.lock = threading.Condition()
        self.frames = 0
        self.errors = []
        self.stderr_lines = queue.Queue()
        threading.Thread(target=self._read_stdout, daemon=True).start()
        threading.Thread(target=self._read_stderr, daemon=True).start()
        self.next_id = 0

    def _read_stdout(self):
        for line in self.process.stdout:
            try:
                event = json.loads(line)
            except ValueError:
                with self.lock:
                    self.errors.append("malformed stdout line: %r" % line[:200])
                continue
            name = event.get("name")
            with self.lock:
                if name == "frameReady":
                    self.frames += 1
                elif name in ("commandSucceeded", "commandFailed"):
                    self.replies[event["payload"].get("requestId")] = event
                    self.lock.notify_all()

    def _read_stderr(self):
        for line in self.process.stderr:
            self.stderr_lines.put(line.decode("utf-8", "replace").rstrip())

    def send(self, kind, payload, wait=True, timeout=60.0):
        self.next_id += 1
        request_id = "%s-%d" % (kind, self.next_id)
        line = json.dumps({"type": kind, "requestId": request_id, "payload": payload})
        self.process.stdin.write(line.encode() + b"\n")
        if not wait:
            return None
        deadline = time.monotonic() + timeout
        with self.lock:
            while request_id not in self.replies:
                left = deadline - time.monotonic()
                if left <= 0 or self.process.poll() is not None:
                    return None
                self.lock.wait(left)
            return self.replies.pop(request_id)

    def figures(self):
        pid = self.process.pid
        figures = {}
        with open("/proc/%d/status" % pid) as status:
            for line in status:
                if line.startswith("VmRSS:"):
                    figures["rssKiB"] = int(line.split()[1])
                elif line.startswith("Threads:"):
                    figures["threads"] = int(line.split()[1])
        figures["fds"] = len(os.listdir("/proc/%d/fd" % pid))
        return figures


def load_payload(rom):
    return {"coreId": "mgba", "platformId": "gba", "gameId": "soak", "title": "Soak",
            "source": {"kind": "file", "filePath": rom}}


def input_payload(rng):
    pressed = rng.sample(BUTTONS, rng.randint(0, 3))
    return {"inputState": {"buttons": [{"buttonId": b, "pressed": True} for b in pressed],
                           "capturedAt": 0}}


def cheat_payload(rng):
    sets = []
    for index in range(rng.randint(0, 3)):
        code = "%08X %08X" % (rng.getrandbits(32), rng.getrandbits(32))
        sets.append({"enabled": rng.random() < 0.5, "id": "c%d" % index, "lines": [code],
                     "name": "C%d" % index, "type": "raw"})
    return {"cheatSets": sets}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--runner", required=True)
    parser.add_argument("--cores", required=True)
    parser.add_argument("--rom", required=True)
    parser.add_argument("--minutes", type=float, default=30.0)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()

    rng = random.Random(args.seed)
    work = tempfile.mkdtemp(prefix="lk-soak-")
    environment = {"PATH": os.environ.get("PATH", "/usr/bin:/bin"), "HOME": work,
                   "TMPDIR": work, "LUMENKITE_USE_LIBRETRO_CORES": "1",
                   "LUMENKITE_CORE_BUNDLE_DIR": args.cores, "LUMENKITE_AUDIO_SINK": "null"}
    runner = Runner(args.runner, environment)
    problems = []
    counts = {}

    def command(kind, payload, wait=True):
        counts[kind] = counts.get(kind, 0) + 1
        reply = runner.send(kind, payload, wait)
        if wait and reply is None:
            problems.append("no reply to %s" % kind)
        return reply

    if (command("initializeRunner", {"protocolVersion": 1}) or {}).get("name") != "commandSucceeded":
        print("the runner did not start", file=sys.stderr)
        return 1
    if command("loadRom", load_payload(args.rom))["name"] != "commandSucceeded":
        print("mgba did not load the ROM", file=sys.stderr)
        return 1
    time.sleep(2.0)
    start = runner.figures()
    print("start: %s" % json.dumps(start), flush=True)

    saves = {}  # path -> sha256 of the state written by the last successful save
    sizes = {}  # bytes -> how many saves had that size
    loaded = True
    began = time.monotonic()
    next_report = began + 60.0
    slots = [os.path.join(work, "slot%d.state" % i) for i in range(4)]
    while time.monotonic() - began < args.minutes * 60.0:
        if runner.process.poll() is not None:
            problems.append("the runner exited with %s" % runner.process.returncode)
            break
        roll = rng.random()
        if not loaded:
            reply = command("loadRom", load_payload(args.rom))
            loaded = reply is not None and reply["name"] == "commandSucceeded"
            if not loaded:
                problems.append("reload failed: %s" % json.dumps(reply))
            continue
        if roll < 0.55:
            command("setInputState", input_payload(rng), wait=False)
            time.sleep(rng.uniform(0.0, 0.03))
        elif roll < 0.62:
            command("pause", {})
            time.sleep(rng.uniform(0.0, 0.2))
            command("resume", {})
        elif roll < 0.67:
            command("setPlaybackSpeed", {"playbackSpeedRatio": rng.choice([0.5, 1.0, 1.5, 2.0])})
        elif roll < 0.77:
            path = rng.choice(slots)
            reply = command("saveState", {"slotId": "1", "stateFilePath": path,
                                          "previewFilePath": path + ".png"})
            if reply and reply["name"] == "commandSucceeded":
                try:
                    data = open(path, "rb").read()
                except OSError as error:
                    problems.append("lost save %s: %s" % (path, error))
                    continue
                sizes[len(data)] = sizes.get(len(data), 0) + 1
                if not data:
                    problems.append("torn save %s: empty" % path)
                    continue
                back = command("loadState", {"slotId": "1", "stateFilePath": path})
                if back and back["name"] != "commandSucceeded":
                    problems.append("torn save %s: it does not load back: %s" %
                                    (path, back["payload"].get("message")))
                saves[path] = hashlib.sha256(data).hexdigest()
            elif reply:
                problems.append("save failed: %s" % reply["payload"].get("message"))
        elif roll < 0.85 and saves:
            path = rng.choice(sorted(saves))
            data = open(path, "rb").read()
            if hashlib.sha256(data).hexdigest() != saves[path]:
                problems.append("save %s changed on disk" % path)
            reply = command("loadState", {"slotId": "1", "stateFilePath": path})
            if reply and reply["name"] != "commandSucceeded":
                problems.append("load of a good save failed: %s" % reply["payload"].get("message"))
        elif roll < 0.90:
            path = os.path.join(work, "shot.png")
            reply = command("captureScreenshot", {"screenshotFilePath": path})
            if reply and reply["name"] == "commandSucceeded":
                with open(path, "rb") as shot:
                    if shot.read(8) != b"\x89PNG\r\n\x1a\n":
                        problems.append("screenshot is not a PNG")
        elif roll < 0.96:
            command("syncCheats", cheat_payload(rng))
        else:
            command("closeRom", {})
            loaded = False
        if time.monotonic() >= next_report:
            next_report += 60.0
            with runner.lock:
                frames = runner.frames
            print("%5.1f min: %s frames=%d problems=%d" %
                  ((time.monotonic() - began) / 60.0, json.dumps(runner.figures()), frames,
                   len(problems)), flush=True)

    time.sleep(2.0)
    end = runner.figures() if runner.process.poll() is None else {}
    command("closeRom", {})
    runner.process.stdin.close()
    try:
        code = runner.process.wait(timeout=30)
    except subprocess.TimeoutExpired:
        runner.process.kill()
        code = "killed after 30 s"
    with runner.lock:
        problems.extend(runner.errors)
        frames = runner.frames
    panics = []
    while not runner.stderr_lines.empty():
        line = runner.stderr_lines.get()
        if "panic" in line:
            panics.append(line)
    summary = {"minutes": args.minutes, "seed": args.seed, "start": start, "end": end,
               "frames": frames, "commands": counts, "stateSizes": sizes, "exitCode": code,
               "problems": problems, "panics": panics}
    print(json.dumps(summary, indent=2))
    return 0 if not problems and not panics and code == 0 else 1


if __name__ == "__main__":
    sys.exit(main())
