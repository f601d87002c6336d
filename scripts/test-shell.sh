#!/usr/bin/env bash
# Tests the shell package (shell/): checks that the generated protocol types
# and docs/protocol.md match shell/schema/protocol.schema.json, then builds the
# package and runs its tests against the runner of a build directory.
#   scripts/test-shell.sh [build-dir]     default: build/default
# The runner, our test ROM and our fixture cores must already be built there (scripts/test.sh
# does that); the Debian cores are taken from LK_TEST_CORES_DIR
# (default build/test-cores, fetched by scripts/fetch-test-cores.sh).
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build_dir=${1:-$root/build/default}
build_dir=$(cd "$build_dir" && pwd)

export LK_RUNNER_BINARY="$build_dir/src/lumenkite-runner"
export LK_TEST_ROM="$build_dir/fixtures/roms/lk_test_rom.gba"
export LK_FIXTURE_CORES_DIR="$build_dir/fixtures/cores"
export LK_TEST_CORES_DIR="${LK_TEST_CORES_DIR:-$root/build/test-cores}"
for needed in "$LK_RUNNER_BINARY" "$LK_TEST_ROM"; do
  if [ ! -f "$needed" ]; then
    echo "test-shell: $needed is missing; build the runner and lk_fixture_gba_rom first" >&2
    exit 1
  fi
done
if [ ! -f "$LK_TEST_CORES_DIR/mgba_libretro.so" ]; then
  "$root/scripts/fetch-test-cores.sh" "$LK_TEST_CORES_DIR"
fi

cd "$root/shell"
if [ ! -d node_modules ]; then
  npm ci --no-audit --no-fund
fi
node scripts/generate-protocol.mjs --check
npm test
