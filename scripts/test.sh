#!/usr/bin/env bash
# Sets up the machine, builds the sanitizer build and runs every check: the unit and
# integration tests, the formatting checks, the frontend's lint, the fuzz targets
# (briefly) and, in CI, clang-tidy and the Debian package's install test.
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
# The Debian package is installed system-wide and removed again, so only where asked
# (CI does): VELMARINE_PACKAGE_TEST=1.
if [[ "${CI:-}" == "true" || "${VELMARINE_PACKAGE_TEST:-}" == "1" ]]; then
  scripts/test-package-deb.sh
else
  echo "package: skipped (set VELMARINE_PACKAGE_TEST=1 to build, install, run and remove the .deb)"
fi
if [[ "${CI:-}" == "true" || "${VELMARINE_TIDY:-}" == "1" ]]; then
  # Advisory for now: findings are printed for the next change to fix, and do not
  # fail the run.
  scripts/tidy.sh || echo "tidy: findings above (advisory)"
fi
echo "all checks passed in $(( $(date +%s) - start ))s"
