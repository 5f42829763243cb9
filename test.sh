#!/usr/bin/env bash
# Installs what is missing, builds Lumora and its tests, and runs every test with ctest.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j2
ctest --test-dir "$here/build" --output-on-failure -j2
