#!/usr/bin/env bash
# The bridge benchmarks: the window's under a private Xvfb, browser mode's in Chromium.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
cmake --preset bench >/dev/null
cmake --build build/bench --target bridge_window_bench velmarine_probe
xvfb-run -a build/bench/bench/bridge_window_bench
node bench/bridge_browser_bench.mjs build/bench/tests/support/probe/velmarine_probe
