#!/usr/bin/env bash
# Builds the libretro cores of the runner's core table that Debian does not
# package, from their public sources at pinned commits, and puts them in the
# runner's cores folder.
#
# Usage: scripts/build-cores.sh [--source DIR] [--into DIR] [--jobs N] [CORE...]
#   CORE          fceumm snes9x genesis-plus-gx mupen64plus-next swanstation
#                 flycast dolphin ppsspp pcsx2 (default: all of them)
#   --into DIR    put the libraries in DIR (default: the cores folder beside an
#                 installed runner when this script sits beside one, else
#                 build/test-cores, the folder scripts/play.sh uses)
#   --source DIR  build trees already on disk instead of cloning: DIR/<core>
#                 for each core (dolphin's tree is DIR/dolphin, and so on); with
#                 one CORE named, DIR itself may be that core's tree
#   --jobs N      parallel build jobs (default 2)
#
# Without --source each core is cloned over the network into
# .core-build/source/<core> in this tree (git clone, checkout of the pinned
# commit, and submodules for the cores that have them); a clone already at
# that commit is built again in place. A --source tree is built as it is (a
# git tree at another commit gets a warning). Where an upstream core is
# broken, our patch from scripts/core-patches/ is applied first (dolphin).
# Each library is stripped and copied into the folder; per core the script
# prints the build time and the library's size.
#
# The system files that dolphin, ppsspp and pcsx2 need come from the same
# trees (dolphin's Data/Sys, ppsspp's assets with the flash0 fonts, pcsx2's
# resources with GameIndex.yaml). They are staged where the runner looks: in
# dolphin-system/, ppsspp-system/ and pcsx2-system/ beside the cores folder
# when that folder lies beside a runner, else in .core-build/ under this tree,
# which a runner started from this tree's top finds (as scripts/play.sh does).
# The script prints each staged path with the variable that points a runner
# started elsewhere at it.
#
# Exit status: 0 when every requested core was built, 1 when one failed, 2 on
# a usage error.
set -euo pipefail

here=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
root=$(cd "$here/.." && pwd)
patches="$here/core-patches"
# Clones, build logs and staged trees: .core-build/ in this source tree, or
# the user's cache for a copy installed beside a runner.
if [ -x "$here/lumenkite-runner" ]; then
  work="${XDG_CACHE_HOME:-$HOME/.cache}/lumenkite-runner/core-build"
else
  work="$root/.core-build"
fi

usage() {
  sed -n '2,36s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

# core -> "repository commit"
declare -A origin=(
  [fceumm]="https://github.com/libretro/libretro-fceumm 76f68314ce4213703174108f461c431001dcc204"
  [snes9x]="https://github.com/libretro/snes9x 890b5d445538fe790aa3add3d5702c80f551e0ae"
  [genesis-plus-gx]="https://github.com/libretro/Genesis-Plus-GX 5a8389c593d99a8fc404685e40ac2da24f1239a5"
  [mupen64plus-next]="https://github.com/libretro/mupen64plus-libretro-nx 7c7f11061f29b2ccd5d0952e2373ae5b55cfea8f"
  [swanstation]="https://github.com/libretro/swanstation 4d309c05fd7bdc503d91d267bd542edb8d192b09"
  [flycast]="https://github.com/libretro/flycast 45bd2f4e59708a7c16a5bb1cb90a94d1b39e330d"
  [dolphin]="https://github.com/libretro/dolphin a09f78f735f0d2184f64ba5b134abe98ee99c65f"
  [ppsspp]="https://github.com/hrydgard/ppsspp c09e6bddaace3a9f6dfeb48f52a9eef9ae221751"
  [pcsx2]="https://github.com/libretro/ps2 a980d2312ce4ba0907bf12339408aa2de31fa800"
)
known_cores=(fceumm snes9x genesis-plus-gx mupen64plus-next swanstation flycast dolphin ppsspp pcsx2)
# Cores whose trees need their git submodules.
declare -A needs_submodules=([ppsspp]=1 [pcsx2]=1)

into=""
source_dir=""
jobs=2
requested=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --into) [ "$#" -ge 2 ] || { usage >&2; exit 2; }; into=$2; shift 2 ;;
    --source) [ "$#" -ge 2 ] || { usage >&2; exit 2; }; source_dir=$2; shift 2 ;;
    --jobs)
      [ "$#" -ge 2 ] && [[ "$2" =~ ^[1-9][0-9]*$ ]] || {
        echo "build-cores: --jobs needs a positive number" >&2; exit 2; }
      jobs=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "build-cores: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
      if [ -z "${origin[$1]+set}" ]; then
        echo "build-cores: unknown core $1 (known: ${known_cores[*]})" >&2
        exit 2
      fi
      requested+=("$1"); shift ;;
  esac
done
if [ "${#requested[@]}" -eq 0 ]; then
  requested=("${known_cores[@]}")
fi

if [ -z "$into" ]; then
  if [ -x "$here/lumenkite-runner" ]; then into="$here/cores"; else into="$root/build/test-cores"; fi
fi
if ! mkdir -p "$into" 2>/dev/null || [ ! -w "$into" ]; then
  echo "build-cores: cannot write to $into (use --into DIR and point" \
    "LUMENKITE_CORE_BUNDLE_DIR at DIR)" >&2
  exit 1
fi
into=$(cd "$into" && pwd)

if [ -n "$source_dir" ]; then
  if [ ! -d "$source_dir" ]; then echo "build-cores: $source_dir is not a folder" >&2; exit 2; fi
  source_dir=$(cd "$source_dir" && pwd)
fi

# Staged system trees: beside the cores folder when a runner sits there,
# else the working-directory layout under .core-build/ in this tree.
if [ -x "$into/../lumenkite-runner" ]; then
  stage_root=$(cd "$into/.." && pwd)
  declare -A stage_path=(
    [dolphin]="$stage_root/dolphin-system/dolphin-emu/Sys"
    [ppsspp]="$stage_root/ppsspp-system/PPSSPP"
    [pcsx2]="$stage_root/pcsx2-system/pcsx2"
  )
else
  declare -A stage_path=(
    [dolphin]="$work/source/dolphin/Data/Sys"
    [ppsspp]="$work/source/ppsspp/assets"
    [pcsx2]="$work/system/pcsx2/pcsx2"
  )
fi
declare -A stage_variable=(
  [dolphin]=LUMENKITE_DOLPHIN_SYS_DIR
  [ppsspp]=LUMENKITE_PPSSPP_ASSET_DIR
  [pcsx2]=LUMENKITE_PCSX2_ASSET_DIR
)

need() {
  command -v "$1" >/dev/null 2>&1 || {
    echo "build-cores: $1 is needed (Debian package $2)" >&2
    return 1
  }
}

# tree_of <core>: the folder its sources are in (cloned when needed).
tree_of() {
  local core=$1 url commit tree
  read -r url commit <<<"${origin[$core]}"
  if [ -n "$source_dir" ]; then
    if [ -d "$source_dir/$core" ]; then
      tree="$source_dir/$core"
    elif [ "${#requested[@]}" -eq 1 ]; then
      tree="$source_dir"
    else
      echo "build-cores: no tree for $core in $source_dir (expected $source_dir/$core)" >&2
      return 1
    fi
    if [ -d "$tree/.git" ] && [ "$(git -C "$tree" rev-parse HEAD 2>/dev/null)" != "$commit" ]; then
      echo "build-cores: warning: $tree is not at the pinned commit $commit" >&2
    fi
    echo "$tree"
    return 0
  fi
  need git git || return 1
  tree="$work/source/$core"
  if [ "$(git -C "$tree" rev-parse HEAD 2>/dev/null)" != "$commit" ]; then
    echo "build-cores: $core: fetching $url at $commit" >&2
    mkdir -p "$tree"
    [ -d "$tree/.git" ] || git -C "$tree" init -q
    git -C "$tree" remote remove origin 2>/dev/null || true
    git -C "$tree" remote add origin "$url"
    # One commit is enough; a server that refuses to hand out a commit by
    # its id gets the whole history instead.
    git -C "$tree" fetch -q --depth 1 origin "$commit" >&2 ||
      git -C "$tree" fetch -q origin >&2 || return 1
    git -C "$tree" checkout -q --force "$commit" >&2 || return 1
  fi
  if [ -n "${needs_submodules[$core]+set}" ]; then
    git -C "$tree" submodule update -q --init --recursive >&2 || return 1
  fi
  echo "$tree"
}

# apply_patches <core> <tree>: our fixes for broken upstream cores, once.
apply_patches() {
  local core=$1 tree=$2 patch
  for patch in "$patches/$core"-*.patch; do
    [ -f "$patch" ] || continue
    if patch -d "$tree" -p1 -R --dry-run -s -f <"$patch" >/dev/null 2>&1; then
      echo "build-cores: $core: our patch $(basename "$patch") is already applied"
    elif patch -d "$tree" -p1 -s -f <"$patch"; then
      echo "build-cores: $core: applied our patch $(basename "$patch"):" \
        "$(head -n1 "$patch")"
    else
      echo "build-cores: $core: our patch $(basename "$patch") does not apply to $tree" >&2
      return 1
    fi
  done
}

cmake_build() {
  local tree=$1 target=$2
  shift 2
  need cmake cmake && need ninja ninja-build || return 1
  cmake -S "$tree" -B "$tree/build-lumenkite" -G Ninja -DCMAKE_BUILD_TYPE=Release "$@" &&
    cmake --build "$tree/build-lumenkite" --target "$target" -j "$jobs"
}

# build <core> <tree>: runs the core's own build; leaves <file> in the tree.
build() {
  local core=$1 tree=$2
  need make make && need g++ g++ && need pkg-config pkg-config || return 1
  case "$core" in
    fceumm | genesis-plus-gx) make -C "$tree" -f Makefile.libretro platform=unix -j "$jobs" ;;
    snes9x) make -C "$tree/libretro" platform=unix -j "$jobs" ;;
    mupen64plus-next) make -C "$tree" platform=unix -j "$jobs" ;;
    # Its Makefile turns Vulkan on for unix unless told not to.
    flycast) make -C "$tree" platform=unix HAVE_VULKAN=0 -j "$jobs" ;;
    ppsspp) make -C "$tree/libretro" -f Makefile platform=unix -j "$jobs" ;;
    swanstation) cmake_build "$tree" swanstation_libretro ;;
    pcsx2) cmake_build "$tree" pcsx2_libretro ;;
    dolphin)
      cmake_build "$tree" dolphin_libretro -DLIBRETRO=ON -DENABLE_QT=OFF -DENABLE_NOGUI=OFF \
        -DENABLE_TESTS=OFF -DENABLE_X11=OFF -DENABLE_EGL=OFF -DENABLE_EVDEV=OFF \
        -DENABLE_LLVM=OFF -DENABLE_ALSA=OFF -DENABLE_PULSEAUDIO=OFF -DENABLE_SDL=OFF \
        -DUSE_DISCORD_PRESENCE=OFF -DUSE_UPNP=OFF -DENCODE_FRAMEDUMPS=OFF \
        -DENABLE_ANALYTICS=OFF ;;
  esac
}

# stage <core> <tree>: copies the core's system tree where the runner looks.
stage() {
  local core=$1 tree=$2 from target
  case "$core" in
    dolphin) from="$tree/Data/Sys" ;;
    ppsspp) from="$tree/assets" ;;
    pcsx2) from="$tree/bin/resources" ;;
    *) return 0 ;;
  esac
  target=${stage_path[$core]}
  if [ ! -d "$from" ]; then
    echo "build-cores: $core: $from is missing, nothing staged" >&2
    return 1
  fi
  [ "$core" = pcsx2 ] && target="$target/resources"
  if [ "$(readlink -f "$from")" != "$(readlink -f "$target")" ]; then
    rm -rf "$target"
    mkdir -p "$(dirname "$target")"
    cp -R "$from" "$target"
  fi
  echo "build-cores: $core: system files staged in ${stage_path[$core]}" \
    "(a runner started elsewhere finds them with ${stage_variable[$core]}=${stage_path[$core]})"
}

failed=()
for core in "${requested[@]}"; do
  file="${core//-/_}_libretro.so"
  started=$(date +%s)
  log="$work/logs/$core.log"
  mkdir -p "$work/logs"
  echo "build-cores: $core: building (log: $log)"
  if ! tree=$(tree_of "$core") || ! apply_patches "$core" "$tree"; then
    failed+=("$core")
    continue
  fi
  if ! build "$core" "$tree" >"$log" 2>&1; then
    tail -n 20 "$log" >&2
    echo "build-cores: $core: build failed; the whole log is $log" >&2
    failed+=("$core")
    continue
  fi
  # The newest one, should the tree hold older builds too.
  library=$(find "$tree" -name "$file" -type f -printf '%T@ %p\n' | sort -rn | head -n1 |
    cut -d' ' -f2-)
  if [ -z "$library" ]; then
    echo "build-cores: $core: the build left no $file in $tree" >&2
    failed+=("$core")
    continue
  fi
  install -m 755 "$library" "$into/$file.partial"
  strip --strip-unneeded "$into/$file.partial"
  mv -f "$into/$file.partial" "$into/$file"
  seconds=$(($(date +%s) - started))
  size=$(stat -c %s "$into/$file")
  echo "build-cores: $core: $into/$file, $((size / 1024)) KiB, built in ${seconds} s"
  stage "$core" "$tree" || failed+=("$core")
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "build-cores: not built: ${failed[*]}" >&2
  exit 1
fi
echo "build-cores: cores are in $into (LUMENKITE_CORE_BUNDLE_DIR=$into)"
