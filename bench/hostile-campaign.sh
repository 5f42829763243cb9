#!/usr/bin/env bash
# Runs the hostile-file campaign on every core, one shard each, and prints each shard's totals and
# their sum. A shard the program died in is named: that is the finding, whatever the totals say.
#   bench/hostile-campaign.sh [build folder = build] [mutations per seed = 250] [formats, as HEIF,AVIF = all]
#                             [folder for the files that stopped or stalled the reader = build/campaign-kept]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
mutations="${2:-250}"
formats="${3:-}"
keep="${4:-$build/campaign-kept}"
shards="$(nproc)"
cmake --build "$build" -j"$shards" --target lumora_hostile_campaign >/dev/null
pids=()
for ((i = 0; i < shards; i++)); do
  "$build/bench/lumora_hostile_campaign" "$mutations" "$i" "$shards" 10000 "$formats" "$keep" \
    >"$build/campaign-$i.txt" 2>"$build/campaign-$i.err" &
  pids+=("$!")
done
status=0
for ((i = 0; i < shards; i++)); do
  code=0
  wait "${pids[$i]}" || code=$?
  if ((code > 128)); then
    echo "== shard $i: the program died of signal $((code - 128)); its last file is b.jpg in the folder" \
      "$build/campaign-$i.err names"
    status=1
  elif ((code != 0)); then
    status=1
  fi
done
outputs=()
for ((i = 0; i < shards; i++)); do
  echo "== shard $i"
  cat "$build/campaign-$i.txt"
  outputs+=("$build/campaign-$i.txt")
done
echo "== all shards"
awk '$1 == "format" && !head { print; head = 1 }
     NF == 8 && $1 != "format" && $1 != "all" {
       if (!($1 in tried)) order[n++] = $1
       tried[$1] += $2; shown[$1] += $3; reported[$1] += $4; crashed[$1] += $5
       timedOut[$1] += $6; untold[$1] += $7; seconds[$1] += $8
     }
     END {
       for (i = 0; i < n; i++) {
         f = order[i]
         printf "%-6s %8d %8d %9d %8d %10d %7d %8.1f\n", f, tried[f], shown[f], reported[f], crashed[f],
                timedOut[f], untold[f], seconds[f]
         a[2] += tried[f]; a[3] += shown[f]; a[4] += reported[f]; a[5] += crashed[f]
         a[6] += timedOut[f]; a[7] += untold[f]; a[8] += seconds[f]
       }
       printf "%-6s %8d %8d %9d %8d %10d %7d %8.1f\n", "all", a[2], a[3], a[4], a[5], a[6], a[7], a[8]
     }' "${outputs[@]}"
exit $status
