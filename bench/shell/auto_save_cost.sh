#!/usr/bin/env bash
# Measures one automatic save of the web shell (see auto_save_cost.mjs): the
# runtime thread's time, the round trip and the bytes on disk, beside the
# frame period and several save intervals.
#   bench/shell/auto_save_cost.sh [build-dir] [saves]     default: build/default, 40
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=$(cd "${1:-$root/build/default}" && pwd)
cores=${LK_TEST_CORES_DIR:-$root/build/test-cores}
[ -f "$cores/mgba_libretro.so" ] || "$root/scripts/fetch-test-cores.sh" "$cores"
(cd "$root/shell" && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run --silent build)
exec node "$root/bench/shell/auto_save_cost.mjs" "$root/shell" \
  "$build_dir/src/lumenkite-runner" "$build_dir/fixtures/roms/lk_test_rom.gba" "$cores" "${2:-40}"
