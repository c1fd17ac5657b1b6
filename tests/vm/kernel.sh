#!/usr/bin/env bash
# Fetches a Debian kernel for the virtual machine, downloaded with apt-get and unpacked with
# dpkg -x (never installed), kept in CACHE/<package>_<version> so that later runs reuse it. Prints
# that directory.
#   kernel.sh            the linux-image-6.1.*-amd64 package that linux-image-amd64 depends on
#   kernel.sh backports  the same from bookworm-backports (a newer kernel, whose scsi_debug injects
#                        any status or sense data into a chosen command); its package lists are
#                        fetched into the cache, the system's apt sources are left as they are
set -euo pipefail
cache=${TARVIK_VM_CACHE:-/var/cache/tarvik/vm}
mkdir -p "$cache" 2>/dev/null || cache=${XDG_CACHE_HOME:-$HOME/.cache}/tarvik/vm

apt_options=()
if [ "${1:-}" = backports ]; then
  lists=$cache/apt-backports
  mkdir -p "$lists/lists/partial"
  cat > "$lists/sources.list" <<SOURCES
deb [signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://deb.debian.org/debian bookworm-backports main
SOURCES
  apt_options=(-o "Dir::Etc::SourceList=$lists/sources.list" -o Dir::Etc::SourceParts=- \
               -o "Dir::State::Lists=$lists/lists" -o Dir::Cache::pkgcache= -o Dir::Cache::srcpkgcache=)
fi
dependency() {
  apt-cache "${apt_options[@]}" depends linux-image-amd64 2>/dev/null |
    awk '$1 == "Depends:" && $2 ~ /^linux-image-[0-9].*-amd64$/ { print $2; exit }' || true
}

package=$(dependency)
if [ -z "$package" ] || { [ -n "${apt_options[*]}" ] && [ -z "$(find "$lists/lists" -name '*Packages*' -mtime -7)" ]; }; then
  apt-get "${apt_options[@]}" update -qq >&2
  package=$(dependency)
fi
[ -n "$package" ] || { echo "kernel.sh: no linux-image-amd64 dependency found" >&2; exit 1; }
version=$(apt-cache "${apt_options[@]}" policy "$package" | awk '$1 == "Candidate:" { print $2 }')
dir=$cache/${package}_$version

if [ ! -e "$dir/done" ]; then
  mkdir -p "$cache"
  tmp=$(mktemp -d "$cache/fetch.XXXXXX")
  trap 'rm -rf "$tmp"' EXIT
  (cd "$tmp" && apt-get "${apt_options[@]}" download -qq -o APT::Sandbox::User=root "$package=$version" >&2)
  dpkg -x "$tmp"/"${package}"_*.deb "$tmp/root"
  rm -rf "$dir"
  mv "$tmp/root" "$dir"
  touch "$dir/done"
fi
echo "$dir"
