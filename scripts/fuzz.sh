#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a few seconds over its
# corpus in fuzz/corpus/<target>. A target that fails to build or finds a crash, a
# hang or a sanitizer report fails the run.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
seconds="${VELMARINE_FUZZ_SECONDS:-10}"

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
count=0
for target in build/fuzz/fuzz/*_fuzz; do
  [[ -x "$target" ]] || continue
  name=$(basename "$target")
  mkdir -p "$work/$name"
  corpus=()
  if [[ -d "fuzz/corpus/$name" ]]; then corpus=("fuzz/corpus/$name"); fi
  echo "fuzz: $name for ${seconds}s"
  (cd "$work" && "$OLDPWD/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=0 "$work/$name" "${corpus[@]/#/$OLDPWD/}" 2>"$work/$name.log") || {
    tail -n 60 "$work/$name.log"
    echo "fuzz: $name failed"
    exit 1
  }
  count=$((count + 1))
done
echo "fuzz: $count targets clean"
