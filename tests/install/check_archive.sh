#!/usr/bin/env bash
# Packs a build into its .tar.gz with CPack, unpacks it into an empty folder,
# and runs the unpacked bin/Sorvane from elsewhere: it must need nothing of
# the build tree and no LD_LIBRARY_PATH.
#   check_archive.sh BUILD_DIR
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TYNC_SIM TYNC_SIM_TRACE LD_LIBRARY_PATH

cpack -G TGZ --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
archive=$(find "$work/out" -maxdepth 1 -name 'Sorvane-*.tar.gz')
[ -f "$archive" ] || { echo "no archive made"; exit 1; }
echo "-- $(basename "$archive"):"
tar -tzf "$archive" | sed 's/^/   /'
mkdir "$work/unpacked"
tar -xzf "$archive" -C "$work/unpacked"
exe=$(find "$work/unpacked" -path '*/bin/Sorvane' -type f)
(cd / && "$exe") | diff -u "$here/demo_output.txt" -
echo "archive: passed"
