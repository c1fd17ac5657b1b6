#!/usr/bin/env bash
# Fetches Debian's kernel for the virtual machine: the linux-image-6.1.*-amd64 package that
# linux-image-amd64 depends on, downloaded with apt-get and unpacked with dpkg -x (never installed),
# kept in CACHE/<package>_<version> so that later runs reuse it. Prints that directory.
set -euo pipefail
cache=${TARVIK_VM_CACHE:-/var/cache/tarvik/vm}
mkdir -p "$cache" 2>/dev/null || cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik/vm

package=$(apt-cache depends linux-image-amd64 2>/dev/null |
          awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9].*-amd64$/ { print $2; exit }')
if [ -z "$package" ]; then
  apt-get update -qq >&2
  package=$(apt-cache depends linux-image-amd64 |
            awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9].*-amd64$/ { print $2; exit }')
fi
[ -n "$package" ] || { echo "kernel.sh: no linux-image-amd64 dependency found" >&2; exit 1; }
version=$(apt-cache policy "$package" | awk '$1 == "Candidate:" { print $2 }')
dir=$cache/${package}_$version

if [ ! -e "$dir/done" ]; then
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get download -qq -o APT::Sandbox::User=root "$package=$version" >&2)
  dpkg -x "$tmp"/"${package}"_*.deb "$tmp/root"
  rm -rf "$dir"
  mv "$tmp/root" "$dir"
  touch "$dir/done"
fi
echo "$dir"
