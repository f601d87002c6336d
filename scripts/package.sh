#!/usr/bin/env bash
# Builds the release Debian package of the runner with CPack and, when the
# shell's npm package is in the tree (shell/package.json), its npm tarball with
# the same version. Both land in build/package/out (or $LK_PACKAGE_OUT_DIR).
#
# The release build lives in its own folder (build/package, or
# $LK_PACKAGE_BUILD_DIR), apart from the test builds, with tests and benchmarks
# off and Debian's hardening flags (dpkg-buildflags).
#
# Usage: scripts/package.sh        prints the paths of what it built, last lines
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
cd "$root"

build=${LK_PACKAGE_BUILD_DIR:-$root/build/package}
out=${LK_PACKAGE_OUT_DIR:-$build/out}
shell_dir=${LK_SHELL_DIR:-$root/shell}
mkdir -p "$build" "$out"
build=$(cd "$build" && pwd)
out=$(cd "$out" && pwd)

# The package's dates (Debian changelog) follow the last commit, so the same
# tree packages the same way.
if [ -z "${SOURCE_DATE_EPOCH:-}" ] && git -C "$root" rev-parse HEAD >/dev/null 2>&1; then
  SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct)
  export SOURCE_DATE_EPOCH
fi

# Debian's flags with every hardening feature; without -g, since the package
# ships stripped binaries and no debug symbols package.
flag() {
  DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --get "$1" | sed -E 's/(^| )-g( |$)/ /g'
}
cppflags=$(flag CPPFLAGS)
generator=()
if command -v ninja >/dev/null && [ ! -f "$build/CMakeCache.txt" ]; then generator=(-G Ninja); fi

cmake -S "$root" -B "$build" "${generator[@]}" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DLK_BUILD_TESTS=OFF -DLK_BUILD_BENCH=OFF -DLK_BUILD_FUZZ=OFF -DLK_SANITIZE= \
  -DCMAKE_C_FLAGS="$(flag CFLAGS) $cppflags" \
  -DCMAKE_CXX_FLAGS="$(flag CXXFLAGS) $cppflags" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flag LDFLAGS)" >/dev/null
cmake --build "$build" -j "$(nproc)"

version=$(sed -n 's/^set(CPACK_PACKAGE_VERSION "\(.*\)")$/\1/p' "$build/CPackConfig.cmake")
[ -n "$version" ] || { echo "package: no version in $build/CPackConfig.cmake" >&2; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" >/dev/null)
deb=$(ls -t "$out"/lumenkite-runner_"$version"-*_*.deb | head -n1)
echo "package: $deb"

if [ -f "$shell_dir/package.json" ]; then
  # Packed from a copy whose version is set to the runner's, so the shell's
  # own package.json is never edited by packaging.
  stage="$build/shell-stage"
  rm -rf "$stage"
  mkdir -p "$stage"
  tar -C "$shell_dir" --exclude=./node_modules --exclude=./dist -cf - . | tar -C "$stage" -xf -
  if [ -d "$shell_dir/node_modules" ]; then
    ln -s "$shell_dir/node_modules" "$stage/node_modules"
  else
    (cd "$stage" && npm ci --no-audit --no-fund >/dev/null)
  fi
  (
    cd "$stage"
    npm version "$version" --no-git-tag-version --allow-same-version >/dev/null
    if node -e 'process.exit(require("./package.json").scripts?.build ? 0 : 1)'; then
      npm run build >/dev/null
    fi
    npm pack --silent --pack-destination "$out" >/dev/null
  )
  name=$(cd "$stage" && node -p 'require("./package.json").name')
  tarball="$out/$name-$version.tgz"
  [ -f "$tarball" ] || { echo "package: npm pack left no $tarball" >&2; exit 1; }
  echo "package: $tarball"
fi
