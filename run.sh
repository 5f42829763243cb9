#!/usr/bin/env bash
# Installs what is missing, builds Lumora and starts it: ./run.sh [photo]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
"$here/scripts/install-deps.sh"
cmake -S "$here" -B "$here/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$here/build" -j2 --target lumora
exec "$here/build/bin/lumora" "$@"
