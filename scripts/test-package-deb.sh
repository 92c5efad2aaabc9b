#!/usr/bin/env bash
# Builds the Debian package, installs it with apt as a user would, runs the installed
# program (--version, and browser mode started and stopped) and removes the package
# again. Needs root, or sudo. Everything it writes besides the package install goes to a
# temporary directory.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."

sudo_cmd=()
((EUID == 0)) || sudo_cmd=(sudo)
work=$(mktemp -d)
serve_pid=""
cleanup() {
  [[ -n "$serve_pid" ]] && kill "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "package test: $*" >&2
  exit 1
}

if dpkg-query -W -f='${Status}' velmarine 2>/dev/null | grep -q 'install ok installed'; then
  fail "a velmarine package is installed already; remove it first (apt-get remove velmarine)"
fi

deb=$(scripts/package-deb.sh --out "$work" | tail -n 1)
version=$(dpkg-deb --field "$deb" Version)
echo "package test: built $(basename "$deb"), Depends: $(dpkg-deb --field "$deb" Depends)"

DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "$deb" >"$work/apt-install.log" 2>&1 ||
  { cat "$work/apt-install.log" >&2; fail "apt-get install failed"; }
remove() { DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get remove -y -qq velmarine >/dev/null 2>&1; }
trap 'remove; cleanup' EXIT

[[ "$(command -v velmarine)" == /usr/bin/velmarine ]] || fail "velmarine is not on PATH at /usr/bin"
[[ "$(velmarine --version)" == "velmarine v$version" ]] || fail "velmarine --version says \"$(velmarine --version)\", the package is $version"
for f in /usr/share/applications/org.velmarine.Velmarine.desktop \
  /usr/share/metainfo/org.velmarine.Velmarine.metainfo.xml \
  /usr/share/icons/hicolor/scalable/apps/org.velmarine.Velmarine.svg \
  /usr/share/icons/hicolor/256x256/apps/org.velmarine.Velmarine.png; do
  [[ -f "$f" ]] || fail "the package did not install $f"
done
desktop-file-validate /usr/share/applications/org.velmarine.Velmarine.desktop
appstreamcli validate --no-net /usr/share/metainfo/org.velmarine.Velmarine.metainfo.xml >/dev/null

# Browser mode from the installed path, with a private home, asked to quit with SIGTERM
# (Ctrl+C ends it too, with status 1 once secrets in memory are wiped).
mkdir -p "$work/home"
HOME="$work/home" XDG_DATA_HOME="$work/home/.local/share" XDG_CONFIG_HOME="$work/home/.config" \
  DISPLAY= WAYLAND_DISPLAY= /usr/bin/velmarine --serve >"$work/serve.log" 2>&1 &
serve_pid=$!
url=""
for _ in $(seq 1 100); do
  url=$(sed -n 's/^Velmarine is serving on \(http:\/\/127\.0\.0\.1:[0-9]*\/.*\)$/\1/p' "$work/serve.log")
  [[ -n "$url" ]] && break
  kill -0 "$serve_pid" 2>/dev/null || { cat "$work/serve.log" >&2; fail "velmarine --serve exited early"; }
  sleep 0.1
done
[[ -n "$url" ]] || { cat "$work/serve.log" >&2; fail "velmarine --serve printed no address"; }
curl -fsS -o /dev/null "$url" || fail "the served page did not load from $url"
kill -TERM "$serve_pid"
status=0
wait "$serve_pid" || status=$?
serve_pid=""
((status == 0)) || { cat "$work/serve.log" >&2; fail "velmarine --serve exited with $status when asked to quit"; }

remove || fail "apt-get remove failed"
trap cleanup EXIT
[[ ! -e /usr/bin/velmarine ]] || fail "/usr/bin/velmarine is still there after removal"
echo "package test: $(basename "$deb") installed, ran and was removed"
