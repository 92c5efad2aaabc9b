#!/usr/bin/env bash
# Runs clang-tidy over the project's sources, with compile commands from a clang
# configuration (the g++ build's flags are not all clang's).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset tidy >/dev/null
mapfile -t files < <(git ls-files -- 'src/*.cc')
if ((${#files[@]})); then
  printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy-16 -p build/tidy --quiet
fi
echo "tidy: ${#files[@]} files clean"
