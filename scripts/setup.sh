#!/usr/bin/env bash
# Installs every Debian package that building, testing and running Velmarine needs,
# then the npm packages of the frontend and of the test cross-checks. Safe to run again:
# it asks apt only for what is missing and runs `apt-get update` at most once.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git
  clang-16 libclang-rt-16-dev clang-format-16 clang-tidy-16
  # libraries
  nlohmann-json3-dev libyaml-cpp-dev libre2-dev
  libcurl4-openssl-dev libcpp-httplib-dev libssh-dev libpugixml-dev
  libssl-dev libsodium-dev libsecret-1-dev libvterm-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev libsimdjson-dev
  # WinRM's Negotiate, Kerberos and NTLM (GSSAPI, with the NTLM mechanism)
  libkrb5-dev gss-ntlmssp gss-ntlmssp-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev libxtst-dev
  # real components the tests drive
  tmux openssh-server openssh-client nmap gnome-keyring dbus dbus-x11 libsecret-tools
  # a throwaway Kerberos realm, and the independent WinRM client that checks our fake
  krb5-kdc krb5-admin-server krb5-user python3-winrm python3-requests-ntlm python3-requests-kerberos python3-gssapi
  xvfb xauth x11-utils chromium iproute2
  # clipboard tools (X; Wayland)
  xclip xsel wl-clipboard
  # the web view's process sandbox
  bubblewrap xdg-dbus-proxy
  # the Debian package and its validators
  dpkg-dev desktop-file-utils appstream librsvg2-bin curl
  # frontend toolchain
  nodejs npm
)

missing=()
for p in "${packages[@]}"; do
  # nodejs/npm may come from outside Debian on a developer machine: a working
  # `node` and `npm` on PATH is enough.
  if [[ "$p" == nodejs && -x "$(command -v node || true)" ]]; then continue; fi
  if [[ "$p" == npm && -x "$(command -v npm || true)" ]]; then continue; fi
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo_cmd=()
  if [[ $(id -u) -ne 0 ]]; then sudo_cmd=(sudo); fi
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# npm packages: the frontend's, and the independent implementations the test suite
# cross-checks our encoders against.
for dir in frontend tests/support/js; do
  if [[ -f "$here/$dir/package.json" ]]; then
    stamp="$here/$dir/node_modules/.setup-stamp"
    if [[ ! -f "$stamp" || "$here/$dir/package-lock.json" -nt "$stamp" ]]; then
      (cd "$here/$dir" && npm ci --no-audit --no-fund)
      touch "$stamp"
    fi
  fi
done
