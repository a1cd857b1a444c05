#!/usr/bin/env bash
# Fetches Debian's jsoncpp source package, of the release that the native build uses,
# into DIR/source. A private apt configuration names the source archive, so the
# machine's own apt sources stay as they are.
set -euo pipefail
dest=$1
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
work=$dest/apt
mkdir -p "$work/lists/partial" "$work/cache/archives/partial"

version=$(dpkg-query -W -f='${Version}' libjsoncpp-dev 2>/dev/null || true)
[ -n "$version" ] || version=$(apt-cache policy libjsoncpp-dev | awk '/Candidate:/ {print $2}')
[ -n "$version" ] && [ "$version" != "(none)" ] || { echo "no libjsoncpp-dev version known" >&2; exit 1; }

. /etc/os-release
echo "deb-src [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian ${VERSION_CODENAME} main" >"$work/sources.list"
opts=(-o "Dir::Etc::SourceList=$work/sources.list" -o "Dir::Etc::SourceParts=$work/none"
      -o "Dir::State::Lists=$work/lists" -o "Dir::Cache=$work/cache" -o "Debug::NoLocking=1"
      -o "APT::Sandbox::User=root")
apt-get "${opts[@]}" -q update >"$work/update.log" 2>&1
rm -rf "$dest/unpack" && mkdir -p "$dest/unpack"
(cd "$dest/unpack" && apt-get "${opts[@]}" -q source "libjsoncpp=$version" >"$work/source.log" 2>&1)
tree=$(find "$dest/unpack" -mindepth 1 -maxdepth 1 -type d -name 'libjsoncpp-*' | head -n 1)
[ -n "$tree" ] || { echo "jsoncpp source did not unpack" >&2; exit 1; }
rm -rf "$dest/source"
mv "$tree" "$dest/source"
echo "$version" >"$dest/source/.debian-version"
