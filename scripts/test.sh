#!/usr/bin/env bash
# Sets up the machine, builds the sanitizer build and runs every check: the unit and
# integration tests, the formatting checks, the frontend's lint, the fuzz targets
# (briefly) and, in CI, clang-tidy.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh

start=$(date +%s)
cmake --preset debug >/dev/null
cmake --build --preset debug
ctest --preset debug
echo "tests: $(( $(date +%s) - start ))s"

scripts/check_format.sh
scripts/check_frontend.sh
scripts/fuzz.sh
if [[ "${CI:-}" == "true" || "${VELMARINE_TIDY:-}" == "1" ]]; then
  # Advisory for now: findings are printed for the next change to fix, and do not
  # fail the run.
  scripts/tidy.sh || echo "tidy: findings above (advisory)"
fi
echo "all checks passed in $(( $(date +%s) - start ))s"
