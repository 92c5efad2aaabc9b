#!/usr/bin/env bash
# Sets up the machine, builds the release build and starts Velmarine with any arguments.
# Without arguments it opens the window when a display is available, and otherwise
# starts browser mode, which prints the address to open.
set -euo pipefail
# Velmarine starts in the directory the user ran this from (its local shells open there,
# and it writes its debug log there), never in the repository.
start_dir="$PWD"
cd "$(dirname "${BASH_SOURCE[0]}")/.."

scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release
app="$PWD/build/release/src/main/velmarine"
cd "$start_dir"

have_display() {
  if [[ -n "${WAYLAND_DISPLAY:-}" ]]; then return 0; fi
  [[ -n "${DISPLAY:-}" ]] && xdpyinfo >/dev/null 2>&1
}

if [[ $# -eq 0 ]] && ! have_display; then
  echo "run: no display here; starting browser mode (reach it through an SSH tunnel from another machine)" >&2
  exec "$app" --serve
fi
exec "$app" "$@"
