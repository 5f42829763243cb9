#!/usr/bin/env bash
# Installs what is missing, builds Lumora and its tests, and runs every test with ctest: first the
# ordinary build, then the same suite built with AddressSanitizer and UndefinedBehaviorSanitizer,
# then a minute of libFuzzer (clang) on the program's parser of a reader's answer.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"

cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j2
ctest --test-dir "$here/build" --output-on-failure -j2

cmake -S "$here" -B "$here/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_SANITIZE=ON \
  -DLUMORA_BUILD_BENCH=OFF >/dev/null
cmake --build "$here/build-asan" -j2
LSAN_OPTIONS="suppressions=$here/tests/lsan.supp${LSAN_OPTIONS:+:$LSAN_OPTIONS}" \
  ctest --test-dir "$here/build-asan" --output-on-failure -j2

cmake -S "$here/tests/fuzz" -B "$here/build-fuzz" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DFUZZ_SECONDS=60 >/dev/null
cmake --build "$here/build-fuzz" -j2
ctest --test-dir "$here/build-fuzz" --output-on-failure
