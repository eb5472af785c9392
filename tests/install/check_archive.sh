#!/usr/bin/env bash
# Packs a build into its archive with CPack (a .tar.gz from a Linux build, a
# ZIP from the MinGW build), checks what it holds, unpacks it into an empty
# folder and runs the demo from there, from another folder, without
# LD_LIBRARY_PATH: it must need nothing of the build tree and no library
# but the TynC beside it. Every relative link of its pages resolves inside it.
# A build with the sanitized libraries packs them too.
#   check_archive.sh BUILD_DIR TGZ|ZIP [LAUNCHER]
set -euo pipefail
build=$1 generator=$2 launcher=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TYNC_SIM TYNC_SIM_TRACE LD_LIBRARY_PATH WINEPATH

case "$generator" in
TGZ) exe=bin/Sorvane
     entries="bin/Sorvane bin/tync-explore lib/libTynC.so.1 include/tync.h include/tync_sim.h lib/cmake/TynC/TynCConfig.cmake
              lib/cmake/TynC/TynCScheduleTest.cmake lib/pkgconfig/tync.pc lib/python/tync/__init__.py lib/python/tync/_installed.py" ;;
ZIP) exe=bin/Sorvane.exe
     entries="bin/Sorvane.exe bin/TynC.dll include/tync.h include/tync_sim.h lib/TynC.dll.a lib/tync.def" ;;
*)   echo "unknown generator $generator"; exit 2 ;;
esac
entries="$entries share/doc/Sorvane/README.md share/doc/Sorvane/LICENSE share/doc/Sorvane/docs/checks.md"
# The sanitized libraries, where the build has them.
if grep -q '^SORVANE_SANITIZED_LIBRARIES:BOOL=ON$' "$build/CMakeCache.txt"; then
  entries="$entries lib/tync-asan/libTynC.so.1 lib/tync-tsan/libTynC.so.1 lib/pkgconfig/tync-asan.pc
           lib/pkgconfig/tync-tsan.pc lib/cmake/TynC/TynCSanitizedTargets.cmake"
fi

cpack -G "$generator" --config "$build/CPackConfig.cmake" -B "$work/out" >/dev/null
archive=$(find "$work/out" -maxdepth 1 -name 'Sorvane-*' -type f)
[ -f "$archive" ] || { echo "no archive made"; exit 1; }
echo "-- $(basename "$archive"):"
python3 - "$archive" "$work/unpacked" >"$work/listing" <<'PY'
import shutil, sys, tarfile, zipfile
archive, target = sys.argv[1], sys.argv[2]
if zipfile.is_zipfile(archive):
    names = zipfile.ZipFile(archive).namelist()
else:
    names = tarfile.open(archive).getnames()
print("\n".join(sorted(names)))
shutil.unpack_archive(archive, target)
PY
sed 's/^/   /' "$work/listing"
for entry in $entries; do
  grep -q "/$entry\$" "$work/listing" || { echo "the archive lacks $entry"; exit 1; }
done

python3 "$here/check_doc_links.py" "$work/unpacked"

exe=$(find "$work/unpacked" -path "*/$exe" -type f)
(cd "$work" && $launcher "$exe") | tr -d '\r' | diff -u "$here/demo_output.txt" -
echo "$generator archive: passed"
