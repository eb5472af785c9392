#!/usr/bin/env bash
# A seed is one run: a one-thread client that reads its event count right
# after each stop prints the same counts in every run of a seed, for seeds
# 1 to SEEDS, and the seeds between them give more than one result (the
# schedules place the events differently).
#   check_seeds.sh CLIENT [SEEDS] [RUNS]
set -uo pipefail
client=$1 seeds=${2:-50} runs=${3:-20}
unset TYNC_SIM_TRACE TYNC_RECORD TYNC_NEXT
failed=0
results=""
for seed in $(seq "$seeds"); do
  first=$(TYNC_SIM="schedule=seed:$seed" "$client") || { echo "FAILED seed:$seed: the client failed: $first"; failed=1; continue; }
  for _ in $(seq 2 "$runs"); do
    again=$(TYNC_SIM="schedule=seed:$seed" "$client")
    if [ "$again" != "$first" ]; then
      echo "FAILED seed:$seed printed \"$first\", then \"$again\""
      failed=1
      break
    fi
  done
  results="$results$first"$'\n'
done
distinct=$(printf '%s' "$results" | sort -u | wc -l)
echo "$seeds seeds, $runs runs each: $distinct different results"
[ "$distinct" -ge 2 ] || { echo "FAILED every seed gave the same result"; failed=1; }
exit "$failed"
