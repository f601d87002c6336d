#!/usr/bin/env bash
# Pitch of real cores through the runner: tone ROMs of our own played by the
# runner's default desktop sink into a private PulseAudio null sink (paced in
# real time), recorded from the sink's monitor and measured.
# The reference is the core's own pitch: the core called directly
# (lk_core_tone), its audio measured at the rate it declares. A core whose
# declared rates do not match its machine (desmume declares 60 fps and
# 44100 Hz for a 59.83 fps machine) is off the hardware's formula there
# already, and the runner can only be true to the core.
# Per core, idle and beside two busy loops: the pitch error against the
# core's own pitch (median of 4 s windows from 2 s after the first sound, and
# their range), the silent runs in the recording, the core's own error
# against the formula, the frames the buffer dropped (trims and overflow)
# once playing and after warm-up (the first two metrics windows), the
# device's underrun frames and the range of the rate control's step scale
# after warm-up, and the game's own frame rate (the core's nominal rate when
# the machine keeps up), from the runner's debug lines.
#   bench/audio/audio_pitch.sh <runner> <build dir> <cores dir> [seconds] [idle|load|both]
# <build dir> holds lk_tone_pitch, lk_core_tone, lk_make_tone_roms and
# fixtures/roms. With LK_BENCH_KEEP=<dir> the runner logs are kept there;
# LK_BENCH_ONLY=<label> runs one case.
# Cores the runner's table does not name (gambatte, nestopia) are offered
# under a name it does (mgba for the Game Boy, fceumm for the NES).
set -u
runner="$1" build="$2" cores="$(cd "$3" && pwd)" seconds="${4:-40}" modes="${5:-both}"
pitch="$build/bench/audio/lk_tone_pitch"
core_tone="$build/bench/audio/lk_core_tone"
make_roms="$build/bench/audio/lk_make_tone_roms"
. "$(dirname "$0")/../../tests/audio_device/private_pulseaudio.sh"
start_private_pulseaudio "$(mktemp -d)" || exit 1
tmp="$pa_tmp"
"$make_roms" "$build/fixtures/roms/lk_test_rom.gb" "$tmp/tone.gb" "$tmp/tone.nes" "$tmp/tone.nds" ||
  exit 1

# label, core library, core id offered, platform, ROM, expected Hz
cases=(
  "mgba-gba|mgba_libretro.so|mgba|gba|$build/fixtures/roms/lk_test_rom.gba|439.8389"
  "mgba-gb|mgba_libretro.so|mgba|gb|$tmp/tone.gb|439.8389"
  "gambatte|gambatte_libretro.so|mgba|gb|$tmp/tone.gb|439.8389"
  "nestopia|nestopia_libretro.so|fceumm|nes|$tmp/tone.nes|440.3968"
  "desmume|desmume_libretro.so|desmume|ds|$tmp/tone.nds|439.9546"
)

run_case() {
  local label="$1" library="$2" core_id="$3" platform="$4" rom="$5" hz="$6" load="$7"
  local bundle="$tmp/bundle-$label" log="$tmp/$label-$load.log" capture="$tmp/$label-$load.raw"
  if [ ! -f "$cores/$library" ]; then echo "$label $load: $library not in $cores"; return; fi
  mkdir -p "$bundle"
  ln -sf "$cores/$library" "$bundle/${core_id}_libretro.so"
  local busy=()
  if [ "$load" = load ]; then
    for cpu in 0 1; do taskset -c "$cpu" sh -c 'while :; do :; done' & busy+=($!); done
  fi
  record testsink "$capture"
  { printf '{"type":"loadRom","requestId":"l","payload":{"coreId":"%s","platformId":"%s","gameId":"g","title":"t","source":{"kind":"file","filePath":"%s"}}}\n' \
      "$core_id" "$platform" "$rom"
    sleep "$seconds"; } |
    env -u LUMENKITE_AUDIO_SINK LUMENKITE_USE_LIBRETRO_CORES=1 LUMENKITE_CORE_BUNDLE_DIR="$bundle" \
      LUMENKITE_VIDEO_SINK=null LUMENKITE_RUNNER_DEBUG_LOGS=1 "$runner" >/dev/null 2>"$log"
  stop_recorders
  for pid in "${busy[@]}"; do kill "$pid"; wait "$pid" 2>/dev/null; done
  if [ -n "${LK_BENCH_KEEP:-}" ]; then mkdir -p "$LK_BENCH_KEEP" && cp "$log" "$LK_BENCH_KEEP/"; fi
  local measured dropped settled scales speed underruns core_rate core_error core_hz
  # The core's own pitch: its audio at its declared rate, without the runner.
  core_rate=$("$core_tone" "$cores/$library" "$rom" 12 "$tmp/$label-core.raw" 2>/dev/null |
    tail -n 1 | sed -n 's/^sampleRate=\([0-9.]*\) .*/\1/p')
  core_error=$("$pitch" "$tmp/$label-core.raw" "$hz" 2 "${core_rate:-48000}" |
    grep -o 'errorMedian=[-+0-9.]*' | cut -d= -f2)
  core_hz=$(awk -v h="$hz" -v e="${core_error:-0}" 'BEGIN { printf "%.4f", h * (1 + e / 100) }')
  measured=$("$pitch" "$capture" "$core_hz")
  # Frames the buffer dropped (trims, overflow) once playback had started,
  # and in steady state: after the first two metrics windows, as for the
  # scales and underruns below. A device that starts late overflows the
  # priming buffer, which is not counted here.
  dropped_since() {
    awk -v from="$1" '/Desktop audio playback started/ { on = 1 }
      /Desktop audio metrics:/ { ++windows }
      on && windows >= from && /Desktop audio overflow/ {
        for (i = 1; i <= NF; ++i) if ($i ~ /^droppedFrames=/) { split($i, kv, "="); n += kv[2] } }
      END { print n + 0 }' "$log"
  }
  dropped=$(dropped_since 0)
  settled=$(dropped_since 2)
  scales=$(grep 'Desktop audio rate control:' "$log" | tail -n +3 | awk '
    { for (i = 1; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
      if (n == 0 || v["stepScaleMin"] < lo) lo = v["stepScaleMin"]
      if (n == 0 || v["stepScaleMax"] > hi) hi = v["stepScaleMax"]; ++n }
    END { if (n) printf "stepScale=%s..%s", lo, hi; else printf "stepScale=none" }')
  underruns=$(grep 'Desktop audio metrics:' "$log" | grep -o 'deviceUnderrunFrames=[0-9]*' |
    cut -d= -f2 | awk 'NR == 3 { s = $1 } { e = $1 } END { print (NR >= 3 ? e - s : "n/a") }')
  # How fast the game itself ran, in frames per second from the runtime's
  # cadence lines after the first: a starved runtime thread runs the game
  # slow, and its audio then has to come out that much lower.
  speed=$(grep 'Runtime cadence:' "$log" | tail -n +2 | grep -o ' frameRate=[0-9.]*' | cut -d= -f2 |
    awk '{ s += $1; ++n } END { if (n) printf "%.2f", s / n }')
  printf '%-9s %-4s %s coreOwnError=%s%% droppedAfterStart=%s droppedAfterWarmUp=%s underrunFramesAfterWarmUp=%s %s gameFps=%s\n' \
    "$label" "$load" "$measured" "${core_error:-n/a}" "$dropped" "$settled" "$underruns" "$scales" \
    "${speed:-n/a}"
}

for entry in "${cases[@]}"; do
  IFS='|' read -r label library core_id platform rom hz <<<"$entry"
  if [ -n "${LK_BENCH_ONLY:-}" ] && [ "$LK_BENCH_ONLY" != "$label" ]; then continue; fi
  case "$modes" in
    idle) run_case "$label" "$library" "$core_id" "$platform" "$rom" "$hz" idle ;;
    load) run_case "$label" "$library" "$core_id" "$platform" "$rom" "$hz" load ;;
    *) run_case "$label" "$library" "$core_id" "$platform" "$rom" "$hz" idle
       run_case "$label" "$library" "$core_id" "$platform" "$rom" "$hz" load ;;
  esac
done
