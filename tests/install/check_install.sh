#!/usr/bin/env bash
# Installs a build into an empty prefix and uses it the way people do:
#   1. the installed Sorvane runs from the install tree, without LD_LIBRARY_PATH;
#   2. a client project outside this tree finds the library with
#      find_package(TynC), builds and runs against the simulated cameras;
#   3. the same client builds once more with the flags pkg-config gives.
#   check_install.sh BUILD_DIR C_COMPILER "C_FLAGS" "LINK_FLAGS"
set -euo pipefail
build=$1 cc=$2 flags=$3 link_flags=$4
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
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

step "a client found with find_package(TynC)"
cmake -S "$here/client" -B "$work/client" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_C_COMPILER="$cc" \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$link_flags" >/dev/null
cmake --build "$work/client" >/dev/null
TYNC_SIM='cameras=3' "$work/client/list_cameras" | diff -u <(printf 'SIM-0\nSIM-1\nSIM-2\n') -

step "the same client with the flags of pkg-config --cflags --libs tync"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(dirname "$(find "$prefix" -name tync.pc | head -1)")
# shellcheck disable=SC2046 # the flags are words
"$cc" $flags $(pkg-config --cflags tync) "$here/client/list_cameras.c" -o "$work/list_cameras_pc" \
  $link_flags $(pkg-config --libs tync)
LD_LIBRARY_PATH=$libdir TYNC_SIM='cameras=2' "$work/list_cameras_pc" | diff -u <(printf 'SIM-0\nSIM-1\n') -
echo "install: passed"
