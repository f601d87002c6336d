#!/bin/bash
# Fills the runner's cores folder with libretro cores from Debian's core
# packages. Installed as <prefix>/lib/lumenkite-runner/fill-cores, where its
# default folder is the "cores" folder beside it: the one the installed runner
# searches.
#
# Usage: fill-cores [--download] [--from DIR] [--into DIR] [CORE...]
#   CORE          mgba or desmume (default: both)
#   --into DIR    fill DIR instead of the cores folder beside this script
#   --from DIR    link DIR/<core>_libretro.so (cores unpacked earlier, e.g. by
#                 scripts/fetch-test-cores.sh) when no package has it installed
#   --download    for a core whose package is not installed: fetch the package
#                 with apt-get download and copy its library out of it (the
#                 frontend the package depends on is not installed)
#
# A core whose Debian package is installed is linked to the package's library,
# so package upgrades reach the runner. Entries already in the folder are kept,
# except links whose target is gone (a removed package), which are replaced.
# Exit status: 0 when every requested core is in the folder afterwards (with no
# core named: when at least one is), 1 otherwise, 2 on a usage error.
set -euo pipefail

# Core id of the runner's registry -> Debian package that ships its library.
declare -A package_of=(
  [mgba]=libretro-mgba
  [desmume]=libretro-desmume
)
known_cores=(mgba desmume)

usage() {
  sed -n '2,21s/^# \{0,1\}//p' "${BASH_SOURCE[0]}"
}

here=$(cd "$(dirname "$(readlink -f "${BASH_SOURCE[0]}")")" && pwd)
into="$here/cores"
from=""
download=0
requested=()
while [ "$#" -gt 0 ]; do
  case "$1" in
    --into) [ "$#" -ge 2 ] || { usage >&2; exit 2; }; into=$2; shift 2 ;;
    --from) [ "$#" -ge 2 ] || { usage >&2; exit 2; }; from=$2; shift 2 ;;
    --download) download=1; shift ;;
    -h|--help) usage; exit 0 ;;
    -*) echo "fill-cores: unknown option $1" >&2; usage >&2; exit 2 ;;
    *)
      if [ -z "${package_of[$1]+set}" ]; then
        echo "fill-cores: unknown core $1 (known: ${known_cores[*]})" >&2
        exit 2
      fi
      requested+=("$1"); shift ;;
  esac
done
explicit=1
if [ "${#requested[@]}" -eq 0 ]; then
  requested=("${known_cores[@]}")
  explicit=0
fi

if ! mkdir -p "$into" 2>/dev/null || [ ! -w "$into" ]; then
  echo "fill-cores: cannot write to $into (run it with sudo, or use --into DIR" \
    "and point LUMENKITE_CORE_BUNDLE_DIR at DIR)" >&2
  exit 1
fi

# installed_library <package> <file name>: the library's path when the package
# is installed.
installed_library() {
  local status
  status=$(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) || return 1
  [ "$status" = "install ok installed" ] || return 1
  dpkg-query -L "$1" 2>/dev/null | grep -m1 "/libretro/$2\$"
}

work=""
cleanup() { if [ -n "$work" ]; then rm -rf "$work"; fi; }
trap cleanup EXIT

# downloaded_library <package> <file name>: fetches the package and copies its
# library into the folder.
download_library() {
  if [ -z "$work" ]; then
    work=$(mktemp -d)
    # apt downloads as its own user where it can.
    if [ "$(id -u)" -eq 0 ] && id _apt >/dev/null 2>&1; then chown _apt "$work"; fi
  fi
  (cd "$work" && apt-get download "$1" >/dev/null) || return 1
  local deb unpacked library
  deb=$(ls "$work"/"$1"_*.deb 2>/dev/null | head -n1)
  [ -n "$deb" ] || return 1
  unpacked="$work/$1"
  dpkg-deb -x "$deb" "$unpacked"
  library=$(find "$unpacked" -path "*/libretro/$2" -type f | head -n1)
  [ -n "$library" ] || return 1
  install -m 644 "$library" "$into/$2"
}

placed=0
missing=()
for core in "${requested[@]}"; do
  package=${package_of[$core]}
  file="${core}_libretro.so"
  target="$into/$file"
  if [ -L "$target" ] && [ ! -e "$target" ]; then
    echo "fill-cores: $file pointed at $(readlink "$target"), which is gone; replacing it"
    rm -f "$target"
  fi
  if [ -e "$target" ]; then
    echo "fill-cores: $file already present"
    placed=$((placed + 1))
    continue
  fi
  if library=$(installed_library "$package" "$file"); then
    ln -s "$library" "$target"
    echo "fill-cores: $file -> $library (package $package)"
  elif [ -n "$from" ] && [ -f "$from/$file" ]; then
    source_path=$(cd "$from" && pwd)/$file
    ln -s "$source_path" "$target"
    echo "fill-cores: $file -> $source_path"
  elif [ "$download" -eq 1 ]; then
    if download_library "$package" "$file"; then
      echo "fill-cores: $file copied from the downloaded package $package"
    else
      echo "fill-cores: could not download $package or find $file in it" >&2
      missing+=("$core")
      continue
    fi
  else
    missing+=("$core")
    continue
  fi
  placed=$((placed + 1))
  # A core whose own libraries are missing cannot be opened.
  if ldd "$target" 2>/dev/null | grep -q 'not found'; then
    echo "fill-cores: warning: $file needs libraries that are not installed:" \
      "$(ldd "$target" | awk '/not found/ {print $1}' | tr '\n' ' ')" >&2
  fi
done

for core in "${missing[@]}"; do
  echo "fill-cores: $core not placed: install ${package_of[$core]}, or run again" \
    "with --download" >&2
done
if [ "${#missing[@]}" -gt 0 ] && { [ "$explicit" -eq 1 ] || [ "$placed" -eq 0 ]; }; then
  exit 1
fi
exit 0
