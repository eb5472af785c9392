#!/usr/bin/env bash
# The configure-time check of the operations' registry (cmake/CheckOperations.cmake)
# over copies of the headers: it passes on them as they are, and on a status
# whose definition a long comment pushed onto a continued line (as
# clang-format writes it); it fails, naming the status, when a @retval names
# one that is not defined, and naming both ordinals when the registry's
# differs from tync.h's. The .def file it writes exports every row of the
# registry by its ordinal, in the order of the ordinals, and nothing else.
#   check_operations.sh SOURCE_DIR
set -uo pipefail
source_dir=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
passed=0 failed=0
pass() { passed=$((passed + 1)); }
fail() { failed=$((failed + 1)); echo "FAILED $*"; }

copy() { # a copy of what the check reads, in $work/tree
  rm -rf "$work/tree"
  mkdir -p "$work/tree/tync_sim/include" "$work/tree/tync_sim/calls"
  cp "$source_dir"/tync_sim/include/tync.h "$source_dir"/tync_sim/include/tync_sim.h "$work/tree/tync_sim/include/"
  cp "$source_dir/tync_sim/calls/operations.h" "$work/tree/tync_sim/calls/"
}
check() { # runs the check over $work/tree; its output in $work/out
  printf 'include("%s/cmake/CheckOperations.cmake")\ntync_check_operations("%s" "%s")\n' "$source_dir" "$work/tree" \
    "$work/tync.def" \
    >"$work/check.cmake"
  cmake -P "$work/check.cmake" >"$work/out" 2>&1
}

copy
if check; then pass; else fail "the headers as they are"; cat "$work/out"; fi
# The registry's rows, "X(name, ordinal,", as the .def file must export them.
sed -n 's/^ *X(\([a-z_]*\), \([0-9]*\),.*/    tync_\1 @\2 NONAME/p' "$work/tree/tync_sim/calls/operations.h" |
  sort -t@ -k2n >"$work/rows"
if [ ! -s "$work/rows" ]; then
  fail "the test read no row of the registry"
elif grep -v '^;' "$work/tync.def" | diff - <(printf 'LIBRARY TynC.dll\nEXPORTS\n'; cat "$work/rows") >"$work/diff"; then
  pass
else
  fail "the .def file written is not the registry's exports"; cat "$work/diff"
fi

copy
sed -i 's|^#define TYNC_ERR_MORE_DATA (-9) *\(/\*\*<.*\)$|#define TYNC_ERR_MORE_DATA \\\n    (-9) \1|' \
  "$work/tree/tync_sim/include/tync.h"
if ! grep -q '^    (-9) /\*\*<' "$work/tree/tync_sim/include/tync.h"; then
  fail "the test could not continue TYNC_ERR_MORE_DATA's definition"
elif check; then
  pass
else
  fail "a definition on a continued line"; cat "$work/out"
fi

copy
sed -i '/^#define TYNC_ERR_MORE_DATA /d' "$work/tree/tync_sim/include/tync.h"
if check; then
  fail "a @retval of a status no header defines passed"
elif grep -q "@retval TYNC_ERR_MORE_DATA is not a status tync.h defines" "$work/out"; then
  pass
else
  fail "a @retval of a status no header defines failed without naming it"; cat "$work/out"
fi
copy
sed -i 's/^\( *X(run_command, \)16,/\117,/' "$work/tree/tync_sim/calls/operations.h"
if ! grep -q '^ *X(run_command, 17,' "$work/tree/tync_sim/calls/operations.h"; then
  fail "the test could not change run_command's ordinal"
elif check; then
  fail "an ordinal tync.h does not give passed"
elif grep -q "run_command=16" "$work/out" && grep -q "run_command=17" "$work/out"; then
  pass
else
  fail "an ordinal tync.h does not give failed without naming both"; cat "$work/out"
fi
echo "$passed passed, $failed failed"
[ "$failed" -eq 0 ]
