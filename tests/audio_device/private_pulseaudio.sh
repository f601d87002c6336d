# Sourced by the audio device test and the audio benchmarks: starts a private
# PulseAudio server with two null sinks ("testsink", the default, and
# "othersink") under "$1", routes ALSA's default device to it, and stops it
# (with every recorder started by `record`) when the shell exits.
#   start_private_pulseaudio <tmp dir>
#   record <sink> <file>     records the sink's monitor as s16le 48 kHz stereo
#   stop_recorders
start_private_pulseaudio() {
  pa_tmp="$1"
  export XDG_RUNTIME_DIR="$pa_tmp/run" HOME="$pa_tmp/home"
  mkdir -p "$XDG_RUNTIME_DIR" "$HOME"
  chmod 700 "$XDG_RUNTIME_DIR"
  unset PULSE_SERVER
  recorders=()
  trap stop_private_pulseaudio EXIT
  cat > "$pa_tmp/default.pa" <<'PA'
load-module module-native-protocol-unix
load-module module-null-sink sink_name=testsink sink_properties=device.description=TestSink
load-module module-null-sink sink_name=othersink sink_properties=device.description=OtherSink
set-default-sink testsink
PA
  # A second ALSA device, listed with its own display name, on the other sink.
  cat > "$HOME/.asoundrc" <<'ASOUND'
pcm.lumenkite_other {
  type pulse
  device othersink
  hint { show on description "Lumenkite Other Test Sink" }
}
ASOUND
  pulseaudio -n -F "$pa_tmp/default.pa" --exit-idle-time=-1 --daemonize=yes --use-pid-file=yes \
    --log-target=file:"$pa_tmp/pulse.log" || { cat "$pa_tmp/pulse.log"; return 1; }
  for _ in $(seq 50); do pactl info >/dev/null 2>&1 && return 0; sleep 0.1; done
  echo "PulseAudio did not answer"; return 1
}

record() {
  parec -d "$1.monitor" --format=s16le --rate=48000 --channels=2 > "$2" &
  recorders+=($!)
}

stop_recorders() {
  for pid in "${recorders[@]}"; do kill "$pid" 2>/dev/null; wait "$pid" 2>/dev/null; done
  recorders=()
}

stop_private_pulseaudio() {
  stop_recorders
  if [ -f "$XDG_RUNTIME_DIR/pulse/pid" ]; then
    kill "$(cat "$XDG_RUNTIME_DIR/pulse/pid")" 2>/dev/null
  fi
  rm -rf "$pa_tmp"
}
