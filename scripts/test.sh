#!/usr/bin/env bash
# Builds the runner and runs the whole test suite (unit and end-to-end).
#   scripts/test.sh            normal build
#   scripts/test.sh asan       AddressSanitizer + UndefinedBehaviorSanitizer build
#   scripts/test.sh tsan       ThreadSanitizer build
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"

scripts/install-deps.sh
export LK_TEST_CORES_DIR="${LK_TEST_CORES_DIR:-$PWD/build/test-cores}"
# Cores built from their public sources (scripts/build-cores.sh leaves them in
# the user cache; the project's shared folder holds prebuilt ones): the tests
# that need one skip, in one line, when it is absent.
if [ -z "${LK_SOURCE_CORES_DIR:-}" ]; then
  for dir in "$PWD/../shared/cores" /work/shared/cores "${XDG_CACHE_HOME:-$HOME/.cache}/lumenkite/cores"; do
    if [ -d "$dir" ]; then LK_SOURCE_CORES_DIR="${LK_SOURCE_CORES_DIR:+$LK_SOURCE_CORES_DIR:}$(cd "$dir" && pwd)"; fi
  done
fi
export LK_SOURCE_CORES_DIR="${LK_SOURCE_CORES_DIR:-}"
if [ -x scripts/fetch-test-cores.sh ]; then
  scripts/fetch-test-cores.sh "$LK_TEST_CORES_DIR"
fi

cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"

case "$preset" in
  asan) export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" ;;
  tsan) export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" ;;
esac
ctest --preset "$preset" -j "$(nproc)"
if [ "$preset" = default ]; then scripts/test-shell.sh build/default; fi

# The Debian package, built in its own release tree, installed into a
# throwaway root and played with our ROM (normal build only).
if [ "$preset" = default ]; then
  scripts/test-package.sh "build/default/fixtures/roms/lk_test_rom.gba"
fi
