#!/usr/bin/env bash
# Runs clang-tidy over the project's sources, with compile commands from a clang
# configuration (the g++ build's flags are not all clang's).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset tidy >/dev/null
mapfile -t files < <(git ls-files -- 'src/*.cc')
if ((${#files[@]})); then
  # clang-tidy reports a "N warnings generated." count per file on stderr even when it
  # has nothing to say about our code; keep that noise out of the log.
  printf '%s\n' "${files[@]}" | xargs -P "$(nproc)" -n 4 clang-tidy-16 -p build/tidy --quiet \
    2> >(grep -v -E '^[0-9]+ warnings? generated\.$' >&2)
fi
echo "tidy: ${#files[@]} files clean"
