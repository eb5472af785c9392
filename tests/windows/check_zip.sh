#!/usr/bin/env bash
# Packs the MinGW build into its ZIP with CPack, checks what it holds,
# unpacks it into an empty folder and runs the demo from there under Wine:
# Sorvane.exe must find TynC.dll beside it and need no other DLL.
#   check_zip.sh MINGW_BUILD_DIR WINE
set -euo pipefail
build=$1 wine=$2
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TYNC_SIM TYNC_SIM_TRACE WINEPATH

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
zip=$(find "$work/out" -maxdepth 1 -name 'Sorvane-*.zip')
[ -f "$zip" ] || { echo "no ZIP made"; exit 1; }
echo "-- $(basename "$zip"):"
python3 -m zipfile -l "$zip" | sed 's/^/   /'
listing=$(python3 -m zipfile -l "$zip")
for entry in bin/Sorvane.exe bin/TynC.dll include/tync.h lib/TynC.dll.a lib/tync.def \
             share/doc/Sorvane/README.md share/doc/Sorvane/LICENSE; do
  grep -q "/$entry " <<<"$listing" || { echo "the ZIP lacks $entry"; exit 1; }
done

python3 -m zipfile -e "$zip" "$work/unpacked"
exe=$(find "$work/unpacked" -name Sorvane.exe)
(cd "$work" && "$wine" "$exe") | tr -d '\r' | diff -u "$here/../install/demo_output.txt" -
echo "zip: passed"
