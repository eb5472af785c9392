#!/usr/bin/env bash
# The sanitized libraries, from an install prefix only (docs/sanitizers.md):
#   1. lib/tync-asan and lib/tync-tsan each hold libTynC.so.1, built with
#      its sanitizer (the ThreadSanitizer one with the schedule's waits
#      hidden from the tool);
#   2. a client project finds them with find_package(TynC COMPONENTS asan
#      tsan) and builds clients against them (sanitized_client/), and two
#      clients build with the flags of pkg-config's tync-asan and tync-tsan;
#   3. each client runs against the library of its folder: the
#      ThreadSanitizer build reports the data race of an observer writing a
#      plain counter that the main thread reads (schedule=eager), the
#      AddressSanitizer build the context freed before tync_shutdown
#      (schedule=hold) and the library's write past a client's array; each
#      corrected twin, and a correct C client, runs clean against the same
#      library; what the other sanitizer, or the ordinary library in a
#      sanitized client, does not see is not reported;
#   4. with g++'s shared runtimes, a client built without a sanitizer, and
#      the Python package, run against the AddressSanitizer build with
#      libasan preloaded;
#   5. tync-explore, swept over each client, fails the first and passes its
#      twin, and the replay it prints reports the same again.
# The prefix has a space in its name, as people's folders do.
#   check_sanitized.sh BUILD_DIR C_COMPILER CXX_COMPILER
set -uo pipefail
build=$1 cc=$2 cxx=$3
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/install prefix"
unset TYNC_SIM TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT LD_LIBRARY_PATH LD_PRELOAD
unset ASAN_OPTIONS TSAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED $*"; }
step() { echo "-- $*"; }
die() { echo "FAILED $*"; exit 1; }

step "cmake --install into $prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null || die "cmake --install"
libdir=$(dirname "$(find "$prefix" -name 'libTynC.so.*.*.*' -not -path '*/tync-*' | head -1)")

step "the libraries: one libTynC.so.1 a folder, each with its sanitizer's runtime"
# sanitizer, what its build refers to in that runtime
for row in "asan __asan_report_store" "tsan AnnotateIgnoreSyncBegin"; do
  read -r sanitizer symbol <<<"$row"
  library="$libdir/tync-$sanitizer/libTynC.so.1"
  soname=$(readelf -d "$library" 2>/dev/null | sed -n 's/.*(SONAME).*\[\(.*\)\]/\1/p')
  if [ "$soname" != libTynC.so.1 ]; then
    fail "$library: SONAME '$soname'"
  elif ! nm -D --undefined-only "$library" | grep "$symbol" >/dev/null; then
    fail "$library does not call $symbol: not built with its sanitizer"
  else
    pass
  fi
done

step "a TynC installed without them says why it has no component tsan"
cmake --install "$build" --prefix "$work/plain" --component Unspecified >/dev/null || die "cmake --install --component"
mkdir -p "$work/wants_tsan"
printf 'cmake_minimum_required(VERSION 3.25)\nproject(wants_tsan CXX)\nfind_package(TynC REQUIRED COMPONENTS tsan)\n' \
  >"$work/wants_tsan/CMakeLists.txt"
if cmake -S "$work/wants_tsan" -B "$work/wants_tsan/build" -DCMAKE_PREFIX_PATH="$work/plain" \
  -DCMAKE_CXX_COMPILER="$cxx" >"$work/wants_tsan.log" 2>&1; then
  fail "find_package(TynC COMPONENTS tsan) found it in a prefix without the sanitized builds"
elif ! tr -s ' \n' '  ' <"$work/wants_tsan.log" | grep -q "built without its sanitized builds, so it has no component tsan"; then
  fail "find_package(TynC COMPONENTS tsan) failed without saying why"; cat "$work/wants_tsan.log"
else
  pass
fi

step "the client project, with find_package(TynC COMPONENTS asan tsan)"
cmake -S "$here/sanitized_client" -B "$work/client" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" \
  -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DRACES="$here/../races" >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; die "the client project does not configure"; }
cmake --build "$work/client" >"$work/build.log" 2>&1 || { cat "$work/build.log"; die "the client project does not build"; }
bin=$work/client

step "two clients with the flags of pkg-config's tync-asan and tync-tsan"
export PKG_CONFIG_PATH
PKG_CONFIG_PATH=$(realpath "$libdir/pkgconfig")
for row in "tsan count_read_after_the_command" "asan context_freed_too_early"; do
  read -r sanitizer race <<<"$row"
  eval "\"\$cxx\" -std=c++17 \"$here/../races/$race.cpp\" -o \"$bin/${race}_pc_$sanitizer\" \
    $(pkg-config --cflags --libs "tync-$sanitizer") -Wl,-rpath,$(pkg-config --variable=libdir "tync-$sanitizer")" &&
    pass || fail "$race does not build with pkg-config's tync-$sanitizer"
done

step "each client loads the library of its folder"
# client, the folder under lib/ ("." for the ordinary library)
while read -r client folder; do
  loaded=$(ldd "$bin/$client" | sed -n 's/.*libTynC\.so\.1 => \(.*\) (0x.*/\1/p')
  if [ -n "$loaded" ] && [ "$(realpath "$loaded")" = "$(realpath "$libdir/$folder/libTynC.so.1")" ]; then
    pass
  else
    fail "$client loads '$loaded', not $folder/libTynC.so.1"
  fi
done <<'TABLE'
count_read_after_the_command_tsan    tync-tsan
count_read_after_the_command_pc_tsan tync-tsan
context_freed_too_early_asan         tync-asan
context_freed_too_early_pc_asan      tync-asan
list_cameras_tsan                    tync-tsan
count_read_after_the_command_plain   .
TABLE

step "the sanitizers' reports"
# client, TYNC_SIM, the report expected on standard error ("clean": no
# sanitizer's report, and the client exits 0)
while read -r client settings expected; do
  [ -n "$client" ] || continue
  TYNC_SIM=$settings "$bin/$client" >"$work/out" 2>"$work/err"
  status=$?
  if [ "$expected" = clean ]; then
    if grep -q "Sanitizer" "$work/err" || [ "$status" -ne 0 ]; then
      fail "$client ($settings): a report or status $status where none was expected"
      sed 's/^/    /' "$work/err" | head -30
    else
      pass
    fi
  elif grep -q "$expected" "$work/err" && [ "$status" -ne 0 ]; then
    pass
  else
    fail "$client ($settings): no '$expected' (status $status)"
    sed 's/^/    /' "$work/err" | head -30
  fi
done <<'TABLE'
count_read_after_the_command_tsan             schedule=eager WARNING: ThreadSanitizer: data race
count_read_after_the_command_pc_tsan          schedule=eager WARNING: ThreadSanitizer: data race
count_read_after_the_command_corrected_tsan   schedule=eager clean
count_read_after_the_command_corrected_tsan   schedule=hold  clean
count_read_after_the_command_asan             schedule=eager clean
count_read_after_the_command_plain            schedule=eager clean
context_freed_too_early_asan                  schedule=hold  ERROR: AddressSanitizer: heap-use-after-free
context_freed_too_early_pc_asan               schedule=hold  ERROR: AddressSanitizer: heap-use-after-free
context_freed_too_early_corrected_asan        schedule=hold  clean
context_freed_too_early_corrected_asan        schedule=eager clean
array_too_short_asan                          cameras=2      ERROR: AddressSanitizer: heap-buffer-overflow
array_too_short_corrected_asan                cameras=2      clean
array_too_short_plain                         cameras=2      clean
list_cameras_asan                             cameras=3      clean
list_cameras_tsan                             cameras=3      clean
TABLE

step "the correct C client's output against both"
for sanitizer in asan tsan; do
  if TYNC_SIM='cameras=3' "$bin/list_cameras_$sanitizer" 2>/dev/null | diff -u <(printf 'SIM-0\nSIM-1\nSIM-2\n') -; then
    pass
  else
    fail "list_cameras_$sanitizer lists other cameras"
  fi
done

# g++'s runtimes are shared libraries: a program built without a sanitizer
# runs against the AddressSanitizer build with its runtime preloaded, as
# docs/sanitizers.md shows for a client that cannot be rebuilt, and for
# Python (docs/python.md).
asan_runtime=$("$cc" -print-file-name=libasan.so)
if readelf -d "$libdir/tync-asan/libTynC.so.1" | grep 'NEEDED.*libasan' >/dev/null; then
  step "a client built without a sanitizer, and Python, with libasan preloaded"
  LD_PRELOAD=$asan_runtime LD_LIBRARY_PATH="$libdir/tync-asan" TYNC_SIM='cameras=2' \
    "$bin/array_too_short_unsanitized" >/dev/null 2>"$work/err"
  if grep -q "ERROR: AddressSanitizer: heap-buffer-overflow" "$work/err"; then
    pass
  else
    fail "array_too_short_unsanitized, preloaded: no heap-buffer-overflow"
    sed 's/^/    /' "$work/err" | head -30
  fi
  listed=$(LD_PRELOAD=$asan_runtime ASAN_OPTIONS=detect_leaks=0 TYNC_LIBRARY="$libdir/tync-asan/libTynC.so.1" \
    PYTHONPATH="$libdir/python" python3 -c '
import tync
with tync.Library("cameras=2") as library:
    print(" ".join(info.camera_id for info in library.cameras()))' 2>"$work/err")
  if [ "$listed" = "SIM-0 SIM-1" ] && ! grep -q "Sanitizer" "$work/err"; then
    pass
  else
    fail "Python over the AddressSanitizer build lists '$listed'"
    sed 's/^/    /' "$work/err" | head -30
  fi
fi

step "tync-explore over each client and its twin"
explore="$prefix/bin/tync-explore"
# client, the schedule the sweep stops at ("passes": every schedule passes)
while read -r client expected; do
  [ -n "$client" ] || continue
  mkdir -p "$work/keep"
  "$explore" --seeds 4 --keep "$work/keep" -- "$bin/$client" </dev/null >/dev/null 2>"$work/explore.err"
  status=$?
  if [ "$expected" = passes ]; then
    if [ "$status" -eq 0 ]; then pass; else fail "the sweep of $client exits $status"; cat "$work/explore.err"; fi
  elif [ "$status" -eq 1 ] && grep -q "^tync-explore: schedule=$expected fails" "$work/explore.err"; then
    pass
    # Its replay line, run as printed, reports the same again.
    replay=$(sed -n 's/^Replay it: *TYNC_SIM=\(replay=[^ ]*\) .*/\1/p' "$work/explore.err")
    if [ -n "$replay" ] && ! TYNC_SIM=$replay "$bin/$client" >/dev/null 2>"$work/replay.err" &&
      grep -q "Sanitizer" "$work/replay.err"; then
      pass
    else
      fail "the replay of $client's failing run ('$replay') reports nothing"
    fi
  else
    fail "the sweep of $client exits $status, not at schedule=$expected"
    cat "$work/explore.err"
  fi
  rm -rf "$work/keep"
done <<'TABLE'
count_read_after_the_command_tsan           eager
count_read_after_the_command_corrected_tsan passes
context_freed_too_early_asan                hold
context_freed_too_early_corrected_asan      passes
TABLE

echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
