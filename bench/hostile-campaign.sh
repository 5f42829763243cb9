#!/usr/bin/env bash
# Runs the hostile-file campaign on every core, one shard each, and prints each shard's totals.
#   bench/hostile-campaign.sh [build folder = build] [mutations per seed = 250]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
build="${1:-$here/build}"
mutations="${2:-250}"
shards="$(nproc)"
cmake --build "$build" -j"$shards" --target lumora_hostile_campaign >/dev/null
status=0
for ((i = 0; i < shards; i++)); do
  "$build/bench/lumora_hostile_campaign" "$mutations" "$i" "$shards" >"$build/campaign-$i.txt" 2>"$build/campaign-$i.err" &
done
for job in $(jobs -p); do wait "$job" || status=1; done
for ((i = 0; i < shards; i++)); do echo "== shard $i"; cat "$build/campaign-$i.txt"; done
exit $status
