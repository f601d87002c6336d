#!/usr/bin/env bash
# Measures netplay through the relay (see netplay_relay_bench.mjs): input
# delay chosen, rollbacks per second, stalls, frame rate and runner CPU per
# frame at round trips of 0, 50 and 100 ms; with --load beside two busy loops.
#   bench/shell/netplay_relay.sh [build-dir] [seconds] [--load]     default: build/default, 15
# LK_BASELINE_RUNNER=<another build's lumenkite-runner> measures it beside this one.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=$(cd "${1:-$root/build/default}" && pwd)
cores=${LK_TEST_CORES_DIR:-$root/build/test-cores}
[ -f "$cores/mgba_libretro.so" ] || "$root/scripts/fetch-test-cores.sh" "$cores"
(cd "$root/shell" && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run --silent build)
exec node "$root/bench/shell/netplay_relay_bench.mjs" "$root/shell" \
  "$build_dir/src/lumenkite-runner" "$build_dir/fixtures/roms/lk_test_rom.gba" "$cores" "${2:-15}" ${3:+"$3"}
