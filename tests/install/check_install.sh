#!/usr/bin/env bash
# Installs a build into an empty prefix and uses it the way people do:
#   1. the installed Sorvane runs from the install tree, without LD_LIBRARY_PATH;
#   2. a client project outside this tree finds the library with
#      find_package(TynC), builds and runs against the simulated cameras;
#   3. the same client builds once more with the flags pkg-config gives, as
#      the README shows it, and runs through the run-time path it sets;
#   4. every relative link of every installed page resolves in the install
#      tree (check_doc_links.py);
#   5. the installed Sorvane's run-time path has no build-tree folder, and
#      no binary, in the build tree or installed, has a run-time search path
#      entry that is empty or relative (other than $ORIGIN-based): the
#      loader reads those from the current folder.
# The prefix has a space in its name, as people's folders do.
#   check_install.sh BUILD_DIR C_COMPILER "C_FLAGS" "LINK_FLAGS"
set -euo pipefail
build=$1 cc=$2 flags=$3 link_flags=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/install prefix"
unset TYNC_SIM TYNC_SIM_TRACE LD_LIBRARY_PATH

step() { echo "-- $*"; }

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
libdir=$(dirname "$(find "$prefix" -name 'libTynC.so.*.*.*' | head -1)")
[ -d "$libdir" ] || { echo "no versioned libTynC.so installed"; exit 1; }
step "the shared library: SONAME and symlinks"
soname=$(readelf -d "$libdir"/libTynC.so.*.*.* | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
[ "$soname" = "libTynC.so.1" ] || { echo "SONAME is '$soname'"; exit 1; }
[ "$(readlink "$libdir/libTynC.so")" = "libTynC.so.1" ] || { echo "libTynC.so does not point to the SONAME"; exit 1; }
[ -f "$libdir/libTynC.so.1" ] || { echo "libTynC.so.1 missing"; exit 1; }

step "the installed Sorvane, run from another folder"
(cd / && "$prefix/bin/Sorvane") | diff -u "$here/demo_output.txt" -

step "the installed pages' links"
python3 "$here/check_doc_links.py" "$prefix"

step "the installed Sorvane's run-time path names only install folders"
runpath=$(readelf -d "$prefix/bin/Sorvane" | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
case "$runpath" in *tync_sim*) echo "installed Sorvane's run-time path '$runpath' names the build tree's folder"; exit 1 ;; esac

step "a client found with find_package(TynC)"
cmake -S "$here/client" -B "$work/client" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >/dev/null
cmake --build "$work/client" >/dev/null
TYNC_SIM='cameras=3' "$work/client/list_cameras" | diff -u <(printf 'SIM-0\nSIM-1\nSIM-2\n') -

step "the same client with the flags of pkg-config, as the README shows it"
pcdir=$(dirname "$(find "$prefix" -name tync.pc | head -1)")
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(realpath "$pcdir")
# pkg-config escapes the spaces in what it prints for a shell that reads it again.
eval "\"\$cc\" $flags \"$here/client/list_cameras.c\" -o \"$work/list_cameras_pc\" $link_flags \
  $(pkg-config --cflags --libs tync) -Wl,-rpath,$(pkg-config --variable=libdir tync)"
(cd / && TYNC_SIM='cameras=2' "$work/list_cameras_pc") | diff -u <(printf 'SIM-0\nSIM-1\n') -

step "run-time search paths: none empty, none relative but \$ORIGIN's"
bad=0
while IFS= read -r -d '' file; do
  head -c 4 "$file" | grep -q $'\x7fELF' || continue
  paths=$(readelf -d "$file" 2>/dev/null | sed -n 's/.*(R\(UN\)\{0,1\}PATH).*\[\(.*\)\]/\2/p')
  [ -n "$paths" ] || continue
  IFS=: read -r -a entries <<<"$paths:"
  for entry in "${entries[@]}"; do
    case "$entry" in
    /* | '$ORIGIN' | '$ORIGIN/'*) ;;
    *) echo "$file: run-time path '$paths' has the entry '$entry'"; bad=1 ;;
    esac
  done
  # An empty entry at the end or between two colons.
  case "$paths" in *: | :* | *::*) echo "$file: run-time path '$paths' has an empty entry"; bad=1 ;; esac
done < <(find "$build" "$prefix" -type f -perm -u+x -print0)
[ "$bad" -eq 0 ]

echo "install: passed"
