#!/usr/bin/env bash
# Packs a build into its archive with CPack (a .tar.gz from a Linux build, a
# ZIP from the MinGW build), checks what it holds, unpacks it into an empty
# folder and runs the demo from there, from another folder, without
# LD_LIBRARY_PATH: it must need nothing of the build tree and no library
# but the TynC beside it; the schedule runner from there sweeps it, and the
# CMake package names the runner as TynC::explore. Every relative link of
# its pages resolves inside it.
# A build with the sanitized libraries packs them too.
#   check_archive.sh BUILD_DIR TGZ|ZIP [LAUNCHER]
set -euo pipefail
build=$1 generator=$2 launcher=${3:-}
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TYNC_SIM TYNC_SIM_TRACE LD_LIBRARY_PATH WINEPATH

case "$generator" in
TGZ) exe=bin/Sorvane explore=bin/tync-explore
     entries="bin/Sorvane bin/tync-explore lib/libTynC.so.1 include/tync.h include/tync_sim.h lib/cmake/TynC/TynCConfig.cmake
              lib/cmake/TynC/TynCScheduleTest.cmake lib/pkgconfig/tync.pc lib/python/tync/__init__.py lib/python/tync/_installed.py" ;;
ZIP) exe=bin/Sorvane.exe explore=bin/tync-explore.exe
     entries="bin/Sorvane.exe bin/TynC.dll bin/tync-explore.exe include/tync.h include/tync_sim.h lib/TynC.dll.a lib/tync.def
              lib/cmake/TynC/TynCConfig.cmake lib/cmake/TynC/TynCScheduleTest.cmake" ;;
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

# The runner beside it sweeps it (a Windows path for a Windows runner), and
# the package's TynC::explore is that runner.
runner=$(find "$work/unpacked" -path "*/$explore" -type f)
client=$exe
[ "$generator" = ZIP ] && client="Z:$(printf '%s' "$exe" | tr / '\\')"
(cd "$work" && $launcher "$runner" --seeds 2 -- "$client") 2>&1 | tr -d '\r' | tee "$work/explore.out" |
  grep -q "^tync-explore: all 4 schedules passed\.$" || { echo "the archive's runner did not pass its Sorvane:"; cat "$work/explore.out"; exit 1; }
grep -q "IMPORTED_LOCATION.*\"\${_IMPORT_PREFIX}/$explore\"" "$(dirname "$(find "$work/unpacked" -name TynCConfig.cmake)")"/TynCTargets-*.cmake ||
  { echo "the CMake package has no TynC::explore at $explore"; exit 1; }
echo "$generator archive: passed"
