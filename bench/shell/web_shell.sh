#!/usr/bin/env bash
# Measures the web shell in chromium (see web_shell_bench.mjs): input-to-pixel
# latency with run-ahead off and at 2 frames, frames delivered vs drawn, CPU of
# the shell server per frame.
#   bench/shell/web_shell.sh [build-dir] [presses per setting]     default: build/default, 40
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
build_dir=$(cd "${1:-$root/build/default}" && pwd)
cores=${LK_TEST_CORES_DIR:-$root/build/test-cores}
[ -f "$cores/mgba_libretro.so" ] || "$root/scripts/fetch-test-cores.sh" "$cores"
(cd "$root/shell" && { [ -d node_modules ] || npm ci --no-audit --no-fund; } && npm run --silent build)
exec node "$root/bench/shell/web_shell_bench.mjs" "$root/shell" \
  "$build_dir/src/lumenkite-runner" "$build_dir/fixtures/roms/lk_test_rom.gba" "$cores" "${2:-40}"
