#!/usr/bin/env bash
# Frames the built runner delivers to the shell (frameReady events, PNG sink)
# per second against the rate its core runs at (the runtime's cadence debug
# lines), in one run: our GL fixture core at 640x480 steady and with a slow
# frame (30 ms of GL work) every 60th frame, and the public GL sample core
# "testgl" at 640x480 when LK_TESTGL_CORE names its library (built outside
# this tree from the libretro-samples repository). The sink's frame-rate cap
# is the runner's default (60) unless LUMENKITE_VIDEO_FRAME_RATE says else.
# Usage: bench/hardware_render/gl_frame_delivery.sh [build dir, default build/release] [seconds]
set -euo pipefail
build="${1:-build/release}"
seconds="${2:-10}"
python3 - "$build" "$seconds" "${LK_TESTGL_CORE:-}" <<'PY'
import json, os, re, shutil, subprocess, sys, tempfile, threading, time

build, seconds, testgl = sys.argv[1], float(sys.argv[2]), sys.argv[3]
runner = os.path.join(build, "src", "lumenkite-runner")
fixture = os.path.join(build, "fixtures", "cores", "lk_gl_test_core_libretro.so")

def play(name, library, rom_text, overrides=""):
    with tempfile.TemporaryDirectory() as bundle:
        shutil.copy(library, os.path.join(bundle, "flycast_libretro.so"))
        rom = os.path.join(bundle, "game.bin")
        with open(rom, "w") as f:
            f.write(rom_text)
        env = dict(os.environ, LUMENKITE_USE_LIBRETRO_CORES="1", LUMENKITE_CORE_BUNDLE_DIR=bundle,
                   LUMENKITE_AUDIO_SINK="null", LUMENKITE_RUNNER_DEBUG_LOGS="1",
                   EGL_PLATFORM=os.environ.get("EGL_PLATFORM", "surfaceless"))
        if overrides:
            env["LUMENKITE_CORE_OPTION_OVERRIDES"] = overrides
        proc = subprocess.Popen([runner], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE, env=env, text=True, bufsize=1)
        frames = []
        cadence = []
        over_budget = []

        def read_stderr():
            for line in proc.stderr:
                m = re.search(r"Runtime cadence: frames=(\d+) frameRate=([\d.]+)", line)
                if m:
                    cadence.append((time.monotonic(), float(m.group(2))))
                if "exceeded budget" in line:
                    over_budget.append(line.strip())
        threading.Thread(target=read_stderr, daemon=True).start()
        def send(kind, rid, payload):
            proc.stdin.write(json.dumps({"type": kind, "requestId": rid, "payload": payload}) + "\n")
            proc.stdin.flush()
        send("initializeRunner", "init", {"protocolVersion": 1})
        send("loadRom", "load", {"coreId": "flycast", "platformId": "dreamcast", "gameId": "g",
                                 "title": "g", "source": {"kind": "file", "filePath": rom}})
        start = time.monotonic()
        warm = start + 2.0
        end = warm + seconds
        for line in proc.stdout:
            now = time.monotonic()
            if '"frameReady"' in line and now >= warm:
                frames.append(now)
            if now >= end:
                break
        proc.stdin.close()
        proc.wait(timeout=30)
        rates = [rate for (at, rate) in cadence if at >= warm + 3.0]
        core_rate = sum(rates) / len(rates) if rates else float("nan")
        delivered = len(frames) / seconds
        print(f"{name:<16} core {core_rate:5.1f}/s  delivered {delivered:5.1f}/s  "
              f"delivered/core {delivered / core_rate:.3f}  delivered/60 {delivered / 60:.3f}  "
              f"over-budget lines {len(over_budget)}")
        sys.stdout.flush()

play("fixture steady", fixture, "width=640\nheight=480\nfbo_at_reset=1\n")
play("fixture slow", fixture,
     "width=640\nheight=480\nfbo_at_reset=1\ngl_slow_every=60\ngl_slow_ms=30\n")
if testgl:
    play("testgl steady", testgl, "", "testgl_resolution=640x480")
else:
    print("testgl: not measured: LK_TESTGL_CORE does not name its library")
PY
