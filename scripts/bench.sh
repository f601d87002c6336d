#!/usr/bin/env bash
# Builds the release preset and runs every benchmark program, then the
# end-to-end runtime, audio and netplay measurements with the real mgba core
# and our ROM.
#   scripts/bench.sh [benchmark-filter]
set -euo pipefail
cd "$(dirname "$0")/.."
filter="${1:-.}"

scripts/install-deps.sh
export LK_TEST_CORES_DIR="${LK_TEST_CORES_DIR:-$PWD/build/test-cores}"
scripts/fetch-test-cores.sh "$LK_TEST_CORES_DIR"
# The measurements need the test fixtures (our ROM), so tests are configured too.
cmake --preset release -DLK_BUILD_BENCH=ON -DLK_BUILD_TESTS=ON >/dev/null
cmake --build --preset release
for program in $(find build/release/bench -type f -executable -name 'lk_*_bench' | sort); do
  echo "== $program"
  "$program" --benchmark_filter="$filter"
done
echo "== raw frame stream against PNG frame events, per 640x480 frame"
bench/video/raw_vs_png.sh build/release
echo "== GL frame delivery at 640x480: old budget, sync and asynchronous readback (testgl through LK_TESTGL_CORE)"
build/release/bench/hardware_render/lk_gl_frame_delivery
bench/hardware_render/gl_frame_delivery.sh build/release
echo "== build/release/bench/runtime/lk_runtime_measure"
build/release/bench/runtime/lk_runtime_measure "$LK_TEST_CORES_DIR"
echo "== audio steady state: our ROM on mgba into a private PulseAudio null sink"
minutes="${LK_BENCH_AUDIO_MINUTES:-10}"
for load in "" --load; do
  bench/audio/audio_steady_state.sh build/release/src/lumenkite-runner \
    build/release/fixtures/roms/lk_test_rom.gba "$LK_TEST_CORES_DIR" "$minutes" $load
done
echo "== netplay through the relay: two runners on mgba at round trips of 0, 50 and 100 ms"
for load in "" --load; do
  bench/shell/netplay_relay.sh build/release 15 $load
done
echo "== one automatic save of the web shell: our ROM on mgba (shell built by the step above)"
node bench/shell/auto_save_cost.mjs build/release
echo "== the web shell and the relay under hostile load"
bench/shell/hostile.sh build/release
