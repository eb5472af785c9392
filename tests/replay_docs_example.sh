#!/usr/bin/env bash
# The recording that docs/simulator.md shows as Sorvane's default run (and
# tync_sim/recording/format.h too: scripts/check-docs holds them equal),
# replayed with Sorvane: the replay must end as a run of that recording
# ends, with the demo's output, status 0 and nothing on standard error, so
# the example is one a run can produce.
#   replay_docs_example.sh SORVANE SIMULATOR_MD DEMO_OUTPUT
set -euo pipefail
sorvane=$1 page=$2 expected=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
unset TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT

# The fenced block after "The default run records as:".
awk '/The default run records as:$/ { found = 1; next }
     found && /^```$/ { if (inside) exit; inside = 1; next }
     inside { print }' "$page" >"$work/example.rec"
[ -s "$work/example.rec" ] || { echo "$page: no example after \"The default run records as:\""; exit 1; }

status=0
TYNC_SIM="replay=$work/example.rec" "$sorvane" >"$work/out" 2>"$work/err" || status=$?
cat "$work/err"
[ "$status" -eq 0 ] || { echo "the replay of $page's example exited $status"; exit 1; }
[ ! -s "$work/err" ] || { echo "the replay of $page's example wrote to standard error"; exit 1; }
diff -u "$expected" "$work/out"
echo "the recording's example: replayed"
