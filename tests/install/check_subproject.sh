#!/usr/bin/env bash
# This project added to another's build with add_subdirectory, as fmt and
# cmake-init expect of a library: the parent gets TynC::TynC and builds a
# client against it, and none of this project's tests, fuzz targets or
# install rules.
#   check_subproject.sh SOURCE_DIR C_COMPILER CXX_COMPILER
set -euo pipefail
source=$1 cc=$2 cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT

mkdir "$work/parent"
cp "$here/client/list_cameras.c" "$work/parent/"
cat >"$work/parent/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(Parent LANGUAGES C CXX)
enable_testing()
add_subdirectory("$source" sorvane)
add_executable(list_cameras list_cameras.c)
target_link_libraries(list_cameras PRIVATE TynC::TynC)
CMAKE
cmake -S "$work/parent" -B "$work/build" -G Ninja -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$work/build" --target list_cameras >/dev/null

echo "-- the parent's client runs against the simulated cameras"
TYNC_SIM='cameras=2' "$work/build/list_cameras" | diff -u <(printf 'SIM-0\nSIM-1\n') -

echo "-- no test of this project's in the parent's build"
tests=$(cd "$work/build" && ctest -N | sed -n 's/^Total Tests: //p')
[ "$tests" = 0 ] || { echo "the parent's build has $tests tests"; exit 1; }
for target in sim_test e2e_test fuzz_event_example; do
  if cmake --build "$work/build" --target help | grep -q "^$target:"; then
    echo "the parent's build has the target $target"; exit 1
  fi
done

echo "-- no install rule of this project's"
cmake --install "$work/build" --prefix "$work/prefix" >/dev/null
if [ -d "$work/prefix" ] && [ -n "$(find "$work/prefix" -type f)" ]; then
  echo "installed:"; find "$work/prefix" -type f; exit 1
fi
echo "subproject: passed"
