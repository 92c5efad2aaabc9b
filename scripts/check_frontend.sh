#!/usr/bin/env bash
# Fails when the frontend has a lint finding (ESLint, no warnings allowed) or a file that is
# not formatted as frontend/.prettierrc.json says. Needs frontend/node_modules (npm ci).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/../frontend"

if [[ ! -d node_modules ]]; then
  echo "frontend check: frontend/node_modules is missing; run npm ci in frontend/" >&2
  exit 1
fi
if ! npm run --silent lint; then
  echo "frontend check: ESLint found problems (see above); fix them, or run 'npx eslint --fix .' in frontend/" >&2
  exit 1
fi
if ! npm run --silent format:check; then
  echo "frontend check: files above are not formatted; run 'npm run format' in frontend/" >&2
  exit 1
fi
echo "frontend check: lint and format clean"
