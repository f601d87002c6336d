#!/usr/bin/env bash
# Builds the Debian package (scripts/package.sh), unpacks it into a throwaway
# root and plays our GBA ROM on Debian's mgba core through the installed runner,
# with the core placed in the package's own cores folder by the installed
# fill-cores helper and no LUMENKITE_CORE_BUNDLE_DIR. Also checks the package's
# fields and contents, a `cmake --install` into a prefix, and lintian.
#
# Usage: scripts/test-package.sh ROM
#   ROM                our homebrew GBA ROM, built by the test build
#                      (build/default/fixtures/roms/lk_test_rom.gba)
#   LK_TEST_CORES_DIR  folder holding mgba_libretro.so (scripts/fetch-test-cores.sh)
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
rom=$(readlink -f "${1:?usage: test-package.sh ROM}")
cores=$(readlink -f "${LK_TEST_CORES_DIR:-$root/build/test-cores}")
build=${LK_PACKAGE_BUILD_DIR:-$root/build/package}
started=$(date +%s)

failures=0
fail() { echo "test-package: FAIL: $*" >&2; failures=$((failures + 1)); }
pass() { echo "test-package: ok: $*"; }
# expect <description> <command...>: passes when the command succeeds.
expect() {
  local what=$1; shift
  if "$@"; then pass "$what"; else fail "$what"; fi
}

[ -f "$rom" ] || { echo "test-package: no ROM at $rom" >&2; exit 1; }
[ -f "$cores/mgba_libretro.so" ] || { echo "test-package: no mgba_libretro.so in $cores" >&2; exit 1; }

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

echo "== building the package"
"$root/scripts/package.sh" | tee "$tmp/package.out" || { echo "test-package: package.sh failed" >&2; exit 1; }
deb=$(sed -n 's/^package: \(.*\.deb\)$/\1/p' "$tmp/package.out")
[ -f "$deb" ] || { echo "test-package: package.sh named no .deb" >&2; exit 1; }
version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
built=$(date +%s)

echo "== one version everywhere ($version)"
field() { dpkg-deb -f "$deb" "$1"; }
expect "package version is the project version" [ "$(field Version)" = "$version-1" ]
expect "README's install commands name this package" \
  grep -q "lumenkite-runner_${version}-1_$(dpkg --print-architecture)\.deb" "$root/README.md"
expect "CHANGELOG.md has an entry for this version" grep -q "^## $version\b" "$root/CHANGELOG.md"
expect "the installed Debian changelog is of this version" \
  sh -c "dpkg-deb --fsys-tarfile '$deb' | tar -xOf - ./usr/share/doc/lumenkite-runner/changelog.Debian.gz | gzip -dc | head -n1 | grep -q '($version-1)'"
if [ -f "${LK_SHELL_DIR:-$root/shell}/package.json" ]; then
  tarball=$(sed -n 's/^package: \(.*\.tgz\)$/\1/p' "$tmp/package.out")
  expect "the shell's npm tarball carries the version" \
    sh -c "tar -xOzf '$tarball' package/package.json | grep -q '\"version\": \"$version\"'"
fi

echo "== package fields"
depends=$(field Depends)
echo "Depends: $depends"
echo "Suggests: $(field Suggests)"
expect "the libretro cores are suggested" sh -c "dpkg-deb -f '$deb' Suggests | grep -q 'libretro-mgba'"
expect "no libretro core is a dependency or recommendation" \
  sh -c "! dpkg-deb -f '$deb' Depends Pre-Depends Recommends | grep -q libretro"
# Every library the runner links must come through Depends: the package that
# ships each NEEDED entry of the binary is listed.
dpkg-deb -x "$deb" "$tmp/root"
binary="$tmp/root/usr/lib/lumenkite-runner/lumenkite-runner"
ldconfig=$(command -v ldconfig || echo /sbin/ldconfig)
for soname in $(objdump -p "$binary" | awk '$1 == "NEEDED" {print $2}'); do
  path=$("$ldconfig" -p | awk -v n="$soname" '$1 == n && /x86-64/ {print $NF; exit}')
  owner=""
  if [ -n "$path" ]; then
    # dpkg may know the library under /lib or /usr/lib (merged /usr).
    real=$(readlink -f "$path")
    for candidate in "$path" "$real" "/usr${path#/usr}" "${path#/usr}" "/usr${real#/usr}" "${real#/usr}"; do
      owner=$(dpkg -S "$candidate" 2>/dev/null | head -n1 | cut -d: -f1) && [ -n "$owner" ] && break
    done
  fi
  if [ -z "$owner" ]; then
    fail "no Debian package ships $soname"
  elif [[ ", $depends," == *", $owner "* || ", $depends," == *", $owner,"* ]]; then
    pass "$soname comes with the dependency on $owner"
  else
    fail "$soname comes from $owner, which is not in Depends"
  fi
done

echo "== package contents"
# Exactly the documented layout: nothing from the build or test trees.
expected_entries=(
  ./usr/
  ./usr/bin/
  ./usr/bin/lumenkite-runner
  ./usr/lib/
  ./usr/lib/lumenkite-runner/
  ./usr/lib/lumenkite-runner/cores/
  ./usr/lib/lumenkite-runner/fill-cores
  ./usr/lib/lumenkite-runner/lumenkite-runner
  ./usr/share/
  ./usr/share/doc/
  ./usr/share/doc/lumenkite-runner/
  ./usr/share/doc/lumenkite-runner/README.md
  ./usr/share/doc/lumenkite-runner/changelog.Debian.gz
  ./usr/share/doc/lumenkite-runner/changelog.gz
  ./usr/share/doc/lumenkite-runner/copyright
  ./usr/share/man/
  ./usr/share/man/man1/
  ./usr/share/man/man1/lumenkite-runner.1.gz
)
dpkg-deb --fsys-tarfile "$deb" | tar -tf - | sed 's|^\./$||; /^$/d' | sort > "$tmp/contents"
printf '%s\n' "${expected_entries[@]}" | sort > "$tmp/expected"
if diff -u "$tmp/expected" "$tmp/contents"; then pass "files are the documented layout"; else fail "files differ from the documented layout"; fi
expect "bin link is relative and reaches the runner inside the unpacked root" \
  sh -c "[ \"\$(readlink '$tmp/root/usr/bin/lumenkite-runner')\" = ../lib/lumenkite-runner/lumenkite-runner ] &&
         [ \"\$(readlink -f '$tmp/root/usr/bin/lumenkite-runner')\" = \"\$(readlink -f '$binary')\" ]"
expect "the runner is stripped" sh -c "! file '$binary' | grep -q 'not stripped'"
expect "the copyright file states the MIT (Expat) licence" \
  grep -q '^License: Expat' "$tmp/root/usr/share/doc/lumenkite-runner/copyright"

echo "== fill-cores"
fill="$tmp/root/usr/lib/lumenkite-runner/fill-cores"
# A stand-in for dpkg-query that reports libretro-mgba installed, its library
# at a path of the packaged form.
fake_package="$tmp/fake-package"
mkdir -p "$fake_package/bin" "$fake_package/usr/lib/x86_64-linux-gnu/libretro"
cp "$cores/mgba_libretro.so" "$fake_package/usr/lib/x86_64-linux-gnu/libretro/"
cat > "$fake_package/bin/dpkg-query" <<FAKE
#!/bin/sh
case "\$*" in
  *Status*libretro-mgba) printf 'install ok installed' ;;
  "-L libretro-mgba") printf '/.\n/usr/lib/x86_64-linux-gnu/libretro\n$fake_package/usr/lib/x86_64-linux-gnu/libretro/mgba_libretro.so\n' ;;
  *) exit 1 ;;
esac
FAKE
chmod +x "$fake_package/bin/dpkg-query"
# fill_case <name> <expected status> <expected mgba entry: link target, "file"
#           or "none"> <setup: none|dangling|file> <fill-cores arguments...>
fill_case() {
  local name=$1 status=$2 entry=$3 setup=$4; shift 4
  local dir="$tmp/fill/$name" path_prefix=""
  rm -rf "$dir"; mkdir -p "$dir"
  case "$setup" in
    dangling) ln -s "$tmp/gone/mgba_libretro.so" "$dir/mgba_libretro.so" ;;
    file) echo "placed by hand" > "$dir/mgba_libretro.so" ;;
    installed) path_prefix="$fake_package/bin:" ;;
  esac
  PATH="$path_prefix$PATH" "$fill" --into "$dir" "$@" >"$tmp/fill.log" 2>&1
  local got=$? found=none
  if [ -L "$dir/mgba_libretro.so" ]; then found=$(readlink "$dir/mgba_libretro.so")
  elif [ -f "$dir/mgba_libretro.so" ]; then found=file; fi
  if [ "$got" = "$status" ] && [ "$found" = "$entry" ]; then
    pass "fill-cores: $name"
  else
    fail "fill-cores: $name: status $got (want $status), mgba entry $found (want $entry)"
    sed 's/^/  /' "$tmp/fill.log" >&2
  fi
}
fill_case "links an unpacked core" 0 "$cores/mgba_libretro.so" none --from "$cores" mgba
fill_case "prefers the installed package's library" 0 \
  "$fake_package/usr/lib/x86_64-linux-gnu/libretro/mgba_libretro.so" installed --from "$cores" mgba
fill_case "replaces a link to a removed library" 0 "$cores/mgba_libretro.so" dangling --from "$cores" mgba
fill_case "keeps a library placed by hand" 0 file file --from "$cores" mgba
fill_case "fails for a named core it cannot place" 1 none none desmume
fill_case "fails when no core can be placed" 1 none none
fill_case "refuses an unknown core" 2 none none --from "$cores" snes

echo "== the installed runner plays our ROM"
# play <expectation>: one session through the installed runner's bin link, in
# an empty working directory, with no core folder given in the environment.
play() {
  mkdir -p "$tmp/work"
  (cd "$tmp/work" && env -u LUMENKITE_CORE_BUNDLE_DIR LUMENKITE_USE_LIBRETRO_CORES=1 \
     LUMENKITE_AUDIO_SINK=null python3 - "$tmp/root/usr/bin/lumenkite-runner" "$rom" "$1" \
     "$tmp/root/usr/lib/lumenkite-runner/cores") <<'PY'
import base64, json, subprocess, sys, threading

runner, rom, expectation, cores_dir = sys.argv[1:5]
process = subprocess.Popen([runner], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           text=True, bufsize=1)
events = []
arrived = threading.Condition()

def read_events():
    for line in process.stdout:
        with arrived:
            events.append(json.loads(line))
            arrived.notify_all()
    with arrived:
        events.append(None)
        arrived.notify_all()

threading.Thread(target=read_events, daemon=True).start()

def send(kind, request_id, payload):
    process.stdin.write(json.dumps({"type": kind, "requestId": request_id, "payload": payload}) + "\n")
    process.stdin.flush()

def wait_for(test, what):
    # Generous: the sanitizer-free runner answers in well under a second.
    with arrived:
        if not arrived.wait_for(lambda: any(e is None or test(e) for e in events), timeout=120):
            sys.exit(f"no {what} within 120 s")
        for event in events:
            if event is None:
                sys.exit(f"the runner ended before {what}")
            if test(event):
                return event

def reply_to(request_id):
    return wait_for(lambda e: e["name"] in ("commandSucceeded", "commandFailed")
                    and e["payload"].get("requestId") == request_id, f"reply to {request_id}")

send("initializeRunner", "init", {"protocolVersion": 1})
if reply_to("init")["name"] != "commandSucceeded":
    sys.exit("initializeRunner failed")
send("loadRom", "session-1", {"coreId": "mgba", "platformId": "gba", "gameId": "homebrew",
                              "title": "Homebrew", "source": {"kind": "file", "filePath": rom}})
reply = reply_to("session-1")
if expectation == "missing-core":
    message = reply["payload"].get("message", "")
    first = f"Searched: {cores_dir}/mgba_libretro.so, "
    if reply["name"] != "commandFailed" or first not in message:
        sys.exit(f"expected a not-found failure searching {cores_dir} first, got {reply}")
else:
    if reply["name"] != "commandSucceeded":
        sys.exit(f"loadRom failed: {reply}")
    frame = wait_for(lambda e: e["name"] == "frameReady", "first frameReady")["payload"]
    png = base64.b64decode(frame["dataUrl"].split(",", 1)[1])
    if (frame["sessionId"], frame["width"], frame["height"]) != ("session-1", 240, 160) \
            or not png.startswith(b"\x89PNG\r\n\x1a\n"):
        sys.exit(f"unexpected first frame: {dict(frame, dataUrl=frame['dataUrl'][:40])}")
    send("closeRom", "close", {})
    reply_to("close")
process.stdin.close()
status = process.wait(timeout=60)
if status != 0:
    sys.exit(f"runner exited with {status}")
PY
}
expect "without a core the runner searches the package's cores folder first" play missing-core
expect "fill-cores links the unpacked mgba core into the package's cores folder" \
  "$tmp/root/usr/lib/lumenkite-runner/fill-cores" --from "$cores" mgba
expect "the installed runner plays our ROM to its first frame" play first-frame

echo "== cmake --install into a prefix"
prefix="$tmp/prefix"
if cmake --install "$build" --prefix "$prefix" >"$tmp/install.log" 2>&1; then
  (cd "$prefix" && find . -mindepth 1 | sed 's|^\./||' | sort) > "$tmp/prefix-files"
  sed -n 's|^\./usr/||; s|/$||; /^$/d; p' "$tmp/contents" | sort > "$tmp/deb-files"
  if diff -u "$tmp/deb-files" "$tmp/prefix-files"; then
    pass "a prefix install has the package's layout"
  else
    fail "a prefix install differs from the package"
  fi
  outside=$(grep -v "^$prefix/" "$build/install_manifest.txt" || true)
  expect "the install writes nothing outside its prefix" [ -z "$outside" ]
else
  cat "$tmp/install.log" >&2
  fail "cmake --install into a prefix"
fi

echo "== lintian"
if lintian --fail-on error --tag-display-limit 0 "$deb" > "$tmp/lintian.out" 2>&1; then
  pass "lintian reports no errors"
else
  fail "lintian reports errors"
fi
sed 's/^/  /' "$tmp/lintian.out"

finished=$(date +%s)
echo "test-package: package build $((built - started)) s, checks $((finished - built)) s"
if [ "$failures" -gt 0 ]; then
  echo "test-package: $failures check(s) failed" >&2
  exit 1
fi
echo "test-package: all checks passed"
