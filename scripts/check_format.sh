#!/usr/bin/env bash
# Fails when a C++ source of ours is not formatted as .clang-format says; with --fix,
# formats them in place instead.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
mapfile -t files < <(git ls-files -co --exclude-standard -- 'src/*.h' 'src/*.cc' 'tests/*.h' 'tests/*.cc' 'bench/*.h' 'bench/*.cc' 'fuzz/*.cc')
if ((${#files[@]})); then
  if [[ "${1:-}" == "--fix" ]]; then
    clang-format-16 -i "${files[@]}"
  else
    clang-format-16 --dry-run --Werror "${files[@]}"
  fi
fi
echo "format: ${#files[@]} files clean"
