#!/usr/bin/env bash
# The tync Python package and the CMake function of an install tree, used
# the way people use them:
#   1. with PYTHONPATH=<prefix>/lib/python as the README says, the package
#      finds the library it was installed with, and a user's test file
#      (tests/python/example) gets each outcome check_example.py expects;
#   2. a client project's tync_add_schedule_test, found by find_package(TynC):
#      the racy client's sweep fails at hold, its corrected twin's passes;
#   3. pip install --no-index of the source tree's package into a venv (the
#      build backend from the distribution's packages), and the same test
#      file there, the plugin loaded by its entry point.
# The prefix has a space in its name, as people's folders do.
#   check_python.sh BUILD_DIR PYTHON SOURCE_DIR CXX_COMPILER
set -euo pipefail
build=$1 python=$2 source=$3 cxx=$4
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/install prefix"
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT TYNC_LIBRARY PYTHONPATH LD_LIBRARY_PATH

step() { echo "-- $*"; }

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null
library=$(realpath "$prefix/lib/libTynC.so.1")

step "the installed package finds the library installed with it"
found=$(cd / && PYTHONPATH="$prefix/lib/python" "$python" -c 'import tync; print(tync.library_path())')
[ "$(realpath "$found")" = "$library" ] || { echo "it finds '$found', not $library"; exit 1; }
step "and the one TYNC_LIBRARY names"
found=$(cd / && TYNC_LIBRARY=/elsewhere/libTynC.so.1 PYTHONPATH="$prefix/lib/python" "$python" -c 'import tync; print(tync.library_path())')
[ "$found" = /elsewhere/libTynC.so.1 ] || { echo "it finds '$found'"; exit 1; }

step "a user's test file, with PYTHONPATH=<prefix>/lib/python and -p tync.pytest_plugin"
(cd "$work" && PYTHONPATH="$prefix/lib/python" "$python" "$source/tests/python/check_example.py" "$python" \
  -p tync.pytest_plugin)

step "tync_add_schedule_test in a client project found with find_package(TynC)"
cmake -S "$source/tests/install/schedule_client" -B "$work/schedule_client" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_CXX_COMPILER="$cxx" -DRACES="$source/tests/races" >/dev/null
cmake --build "$work/schedule_client" >/dev/null
status=0
TMPDIR="$work" ctest --test-dir "$work/schedule_client" --output-on-failure >"$work/ctest.out" 2>&1 || status=$?
sed 's/^/   /' "$work/ctest.out"
grep -q "Passed" <(grep -E '^ *[0-9]+/2 Test +#[0-9]+: corrected ' "$work/ctest.out") \
  || { echo "the corrected client's sweep did not pass"; exit 1; }
grep -q "Failed" <(grep -E '^ *[0-9]+/2 Test +#[0-9]+: racy ' "$work/ctest.out") \
  || { echo "the racy client's sweep did not fail"; exit 1; }
grep -q "tync-explore: schedule=hold fails" "$work/ctest.out" || { echo "the sweep did not name hold"; exit 1; }
[ "$status" -ne 0 ]

step "pip install --no-index of the source tree's package into a venv"
"$python" -m venv --system-site-packages "$work/venv"
cp -r "$source/python" "$work/package"  # pip builds in the tree it is given
rm -rf "$work/package/build" "$work/package/"*.egg-info
"$work/venv/bin/python" -m pip install --no-index --no-build-isolation --quiet "$work/package"
where=$("$work/venv/bin/python" -c 'import tync; print(tync.__file__)')
case "$where" in "$work/venv/"*) ;; *) echo "the venv imports tync from $where"; exit 1 ;; esac

step "the same test file in the venv, the plugin loaded by its entry point"
(cd "$work" && TYNC_LIBRARY="$library" "$work/venv/bin/python" "$source/tests/python/check_example.py" \
  "$work/venv/bin/python")

echo "install.python: passed"
