#!/usr/bin/env bash
# The web shell and the relay under hostile load (see hostile_bench.mjs): long
# fuzz runs of page and relay messages with what they covered, peak memory
# under floods, and a rightful player's join time beside 500 strangers.
#   bench/shell/hostile.sh [build-dir] [relay-runs] [page-runs]     default: build/default, 1000, 400
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=$(cd "${1:-$root/build/default}" && pwd)
cores=${LK_TEST_CORES_DIR:-$root/build/test-cores}
[ -f "$cores/mgba_libretro.so" ] || "$root/scripts/fetch-test-cores.sh" "$cores"
(cd "$root/shell" && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run --silent build)
exec node "$root/bench/shell/hostile_bench.mjs" "$root/shell" \
  "$build_dir/src/lumenkite-runner" "$build_dir/fixtures/roms/lk_test_rom.gba" "$cores" "${2:-1000}" "${3:-400}"
