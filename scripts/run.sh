#!/usr/bin/env bash
# Sets up the machine, builds the release build and starts Velmarine with any arguments.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
exec build/release/src/main/velmarine "$@"
