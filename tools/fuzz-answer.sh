#!/usr/bin/env bash
# Fuzzes the program's parser of a reader's answer for as long as asked (default an hour), keeping
# its corpus between runs, and prints the totals: runs, coverage, corpus, and any crash found.
#   tools/fuzz-answer.sh [seconds] [corpus folder]
set -euo pipefail
here="$(cd "$(dirname "$0")/.." && pwd)"
seconds=${1:-3600}
corpus=${2:-"$here/build-fuzz/long-corpus"}
cmake -S "$here/tests/fuzz" -B "$here/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build-fuzz" -j2
mkdir -p "$corpus" "$here/build-fuzz/seeds" "$here/build-fuzz/crashes"
"$here/build-fuzz/answer_seeds" "$here/build-fuzz/seeds"
cd "$here/build-fuzz/crashes"
ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1 \
  "$here/build-fuzz/answer_fuzzer" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=2048 -timeout=10 \
  -print_final_stats=1 "$corpus" "$here/build-fuzz/seeds" 2>&1 | tee "$here/build-fuzz/last-run.log" | grep -E '^#[0-9]+ +(pulse|DONE)|stat::|SUMMARY|ERROR' || true
echo "corpus: $(ls "$corpus" | wc -l) inputs in $corpus"
echo "crashes: $(ls "$here/build-fuzz/crashes" | grep -c -E '^(crash|leak|timeout|oom)-' || true) in $here/build-fuzz/crashes"
