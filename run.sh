#!/usr/bin/env bash
# Installs what is missing, builds and starts Tallowmere.
set -euo pipefail
cd "$(dirname "$0")"
./scripts/setup.sh run
cmake -S . -B build -G Ninja >/dev/null
cmake --build build --target tallowmere
exec build/app/tallowmere "$@"
