#!/usr/bin/env bash
# Plays a game in the browser. Builds what it needs (the runner, our own game,
# the shell), fetches the Debian cores, then starts the web shell on this
# machine's loopback interface and prints the address to open.
#
# Usage: scripts/play.sh [ROM-or-folder] [--port N] [--listen ADDR]
#   ROM-or-folder  a game file, or a folder whose games make up the library
#                  (default: our own game, or our test ROM when it is not built)
#   --port N       port of the page (default 8737)
#   --listen ADDR  address to listen on (default 127.0.0.1; anything else makes
#                  the page reachable from other machines, still behind the token)
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

rom=""
port=8737
listen=127.0.0.1
while [ $# -gt 0 ]; do
  case "$1" in
    --port) port=${2:?--port needs a number}; shift 2 ;;
    --port=*) port=${1#--port=}; shift ;;
    --listen) listen=${2:?--listen needs an address}; shift 2 ;;
    --listen=*) listen=${1#--listen=}; shift ;;
    -h|--help) sed -n '2,12p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "play: unknown option $1" >&2; exit 2 ;;
    *)
      if [ -n "$rom" ]; then echo "play: give one ROM or folder" >&2; exit 2; fi
      rom=$1; shift ;;
  esac
done
if [ -n "$rom" ]; then
  if [ ! -e "$rom" ]; then echo "play: $rom does not exist" >&2; exit 2; fi
  rom=$(cd "$(dirname "$rom")" && pwd)/$(basename "$rom")
fi

say() { echo "play: $*" >&2; }

say "installing what is missing (scripts/install-deps.sh)"
scripts/install-deps.sh >&2
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  echo "play: Node.js and npm are needed; install them (apt-get install nodejs npm)" >&2
  exit 1
fi

cores="$root/build/test-cores"
say "fetching the Debian cores into $cores"
scripts/fetch-test-cores.sh "$cores" >&2

export CMAKE_CXX_COMPILER_LAUNCHER=${CMAKE_CXX_COMPILER_LAUNCHER:-$(command -v ccache || true)}
export CMAKE_C_COMPILER_LAUNCHER=${CMAKE_C_COMPILER_LAUNCHER:-$(command -v ccache || true)}
say "building the runner"
cmake --preset default >/dev/null
targets=(lumenkite-runner lk_fixture_gba_rom)
# The whole list is read before it is searched: grep -q stops at the first
# match, and under pipefail ninja's write to the closed pipe would fail the test.
if ninja -C build/default -t targets all 2>/dev/null | grep '^kitebreak:' >/dev/null; then
  targets+=(kitebreak)
fi
cmake --build --preset default --target "${targets[@]}" >&2

runner="$root/build/default/src/lumenkite-runner"
game="$root/build/default/games/kitebreak/kitebreak.gba"
test_rom="$root/build/default/fixtures/roms/lk_test_rom.gba"
if [ -z "$rom" ]; then
  if [ -f "$game" ]; then rom=$game; else rom=$test_rom; fi
fi

say "building the shell"
(
  cd shell
  if [ ! -d node_modules ] || [ package-lock.json -nt node_modules/.package-lock.json ]; then
    npm ci --no-audit --no-fund >&2
  fi
  npm run --silent build >&2
)

# Cores of your own (fceumm for .nes, for instance) go first, as for the runner.
if [ -n "${LUMENKITE_CORE_BUNDLE_DIR:-}" ]; then cores="$LUMENKITE_CORE_BUNDLE_DIR:$cores"; fi

exec node shell/dist/src/web/main.js "$rom" \
  --runner "$runner" --cores "$cores" \
  --port "$port" --listen "$listen" \
  --state-dir "$root/build/play-state"
