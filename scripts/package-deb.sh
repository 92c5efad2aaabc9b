#!/usr/bin/env bash
# Builds velmarine_<version>_amd64.deb from the release build: the executable in
# /usr/bin, its desktop entry, icons in the hicolor theme and the AppStream metainfo,
# with Depends: worked out by dpkg-shlibdeps from the libraries the executable links.
#
#   scripts/package-deb.sh [--out DIR] [--build-dir DIR]
#
# --out        where the .deb goes (default build/package); its path is printed last
# --build-dir  an existing release build to package instead of building one
#
# The desktop entry and the metainfo are checked with desktop-file-validate and
# appstreamcli (offline) before anything is packed.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
repo=$PWD

out="$repo/build/package"
build_dir=""
while (($#)); do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --build-dir) build_dir="$2"; shift 2 ;;
    *) echo "usage: scripts/package-deb.sh [--out DIR] [--build-dir DIR]" >&2; exit 2 ;;
  esac
done

app_id=org.velmarine.Velmarine
version=$(sed -n 's/^project(velmarine VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[[ -n "$version" ]] || { echo "package-deb: no project version in CMakeLists.txt" >&2; exit 1; }
arch=$(dpkg --print-architecture)

if [[ -z "$build_dir" ]]; then
  cmake --preset release >/dev/null
  cmake --build --preset release --target velmarine
  build_dir="$repo/build/release"
fi
exe="$build_dir/src/main/velmarine"
[[ -x "$exe" ]] || { echo "package-deb: no executable at $exe" >&2; exit 1; }
# The package and the program must name one version.
reported=$("$exe" --version)
if [[ "$reported" != "velmarine v$version" ]]; then
  echo "package-deb: $exe reports \"$reported\", the package would be $version (is it a release build?)" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root="$work/root"
share="$root/usr/share"
install -D -m 0755 "$exe" "$root/usr/bin/velmarine"
strip --strip-unneeded "$root/usr/bin/velmarine"
install -D -m 0644 "packaging/linux/$app_id.desktop" "$share/applications/$app_id.desktop"
install -D -m 0644 "packaging/linux/$app_id.svg" "$share/icons/hicolor/scalable/apps/$app_id.svg"
for size in 16 24 32 48 64 128 256 512; do
  dir="$share/icons/hicolor/${size}x${size}/apps"
  mkdir -p "$dir"
  rsvg-convert -w "$size" -h "$size" "packaging/linux/$app_id.svg" -o "$dir/$app_id.png"
done
release_date=$(git log -1 --format=%cs 2>/dev/null || date -u +%F)
mkdir -p "$share/metainfo"
sed -e "s/@VERSION@/$version/" -e "s/@DATE@/$release_date/" "packaging/linux/$app_id.metainfo.xml.in" \
  >"$share/metainfo/$app_id.metainfo.xml"
install -D -m 0644 packaging/linux/copyright "$share/doc/velmarine/copyright"

desktop-file-validate "$share/applications/$app_id.desktop"
appstreamcli validate --no-net "$share/metainfo/$app_id.metainfo.xml"

# dpkg-shlibdeps reads the package list from debian/control in its working directory.
mkdir -p "$work/shlibs/debian"
printf 'Source: velmarine\n\nPackage: velmarine\nArchitecture: any\n' >"$work/shlibs/debian/control"
shlib_depends=$(cd "$work/shlibs" && dpkg-shlibdeps -O "$root/usr/bin/velmarine" 2>/dev/null |
  sed -n 's/^shlibs:Depends=//p')
[[ -n "$shlib_depends" ]] || { echo "package-deb: dpkg-shlibdeps found no dependencies" >&2; exit 1; }
# Loaded at run time rather than linked, so dpkg-shlibdeps cannot see them: the NTLM
# mechanism that WinRM's Negotiate and NTLM use, and the web view's process sandbox.
runtime_depends="gss-ntlmssp, bubblewrap, xdg-dbus-proxy"

installed_kib=$(du -sk "$root/usr" | cut -f1)
mkdir -p "$root/DEBIAN"
cat >"$root/DEBIAN/control" <<EOF
Package: velmarine
Version: $version
Architecture: $arch
Maintainer: The Velmarine developers <velmarine@localhost>
Installed-Size: $installed_kib
Depends: $shlib_depends, $runtime_depends
Recommends: openssh-client, tmux, gnome-keyring
Section: admin
Priority: optional
Description: terminal tabs beside a chat that explains what they show
 Velmarine is a desktop assistant for people who administer machines from a
 terminal: local shell, SSH and WinRM tabs beside a chat with a language model
 that sees the redacted recent text of the active terminal, explains errors and
 proposes commands.
EOF

mkdir -p "$out"
deb="$out/velmarine_${version}_${arch}.deb"
dpkg-deb --root-owner-group --build "$root" "$deb" >/dev/null
echo "$deb"
