#!/usr/bin/env bash
# Steady-state audio of a real game: our ROM on the mgba core through the
# runner's desktop sink into a private PulseAudio null sink (paced in real
# time), for a number of minutes, idle or beside two busy loops. Reports the
# underrun frames after warm-up, the playback buffer's fill (min / mean / max)
# and the range of the rate control's step scale, from the runner's debug lines.
#   bench/audio/audio_steady_state.sh <runner> <rom> <cores dir> [minutes] [--load]
# RUN_AHEAD_FRAMES=N in the environment plays with run-ahead N (0 to 4).
set -u
runner="$1" rom="$2" cores="$3" minutes="${4:-10}" load="${5:-}"
run_ahead="${RUN_AHEAD_FRAMES:-0}"
. "$(dirname "$0")/../../tests/audio_device/private_pulseaudio.sh"
start_private_pulseaudio "$(mktemp -d)" || exit 1

busy=()
if [ "$load" = --load ]; then
  for cpu in 0 1; do taskset -c "$cpu" sh -c 'while :; do :; done' & busy+=($!); done
fi
log="$pa_tmp/game.log"
{ printf '{"type":"loadRom","requestId":"l","payload":{"coreId":"mgba","platformId":"gba","gameId":"g","title":"t","source":{"kind":"file","filePath":"%s"}}}\n' "$rom"
  printf '{"type":"setRunAhead","requestId":"a","payload":{"frames":%d}}\n' "$run_ahead"
  sleep "$((minutes * 60))"; } |
  env -u LUMENKITE_AUDIO_SINK LUMENKITE_USE_LIBRETRO_CORES=1 LUMENKITE_CORE_BUNDLE_DIR="$cores" \
    LUMENKITE_VIDEO_SINK=null LUMENKITE_RUNNER_DEBUG_LOGS=1 "$runner" >/dev/null 2>"$log"
for pid in "${busy[@]}"; do kill "$pid"; done

# Warm-up: the first two metrics windows (a fresh PulseAudio stream takes a
# moment before it consumes audio).
grep 'Desktop audio metrics:' "$log" | grep -o 'deviceUnderrunFrames=[0-9]*' | cut -d= -f2 |
  awk -v minutes="$minutes" -v load="${load:-idle}" -v run_ahead="$run_ahead" '
    NR == 3 { start = $1 } { end = $1; n = NR }
    END { printf "audio steady state (%s, %s min, run-ahead %s): %d metrics windows, underrun frames after warm-up %d\n",
          load, minutes, run_ahead, n, end - start }'
grep 'Desktop audio rate control:' "$log" | tail -n +3 | awk '
  { for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
    if (NR == 1 || v["fillMinFrames"] < fmin) fmin = v["fillMinFrames"]
    if (NR == 1 || v["fillMaxFrames"] > fmax) fmax = v["fillMaxFrames"]
    if (NR == 1 || v["stepScaleMin"] < smin) smin = v["stepScaleMin"]
    if (NR == 1 || v["stepScaleMax"] > smax) smax = v["stepScaleMax"]
    sum += v["fillMeanFrames"] * v["bursts"]; bursts += v["bursts"]; target = v["targetFrames"] }
  END { if (bursts == 0) { print "no rate control lines"; exit 1 }
        printf "buffer fill after warm-up: min %d mean %.0f max %d frames (target %d); step scale %s .. %s\n",
          fmin, sum / bursts, fmax, target, smin, smax }'
grep -c 'Desktop audio overflow' "$log" | xargs printf 'overflow lines: %s\n'
