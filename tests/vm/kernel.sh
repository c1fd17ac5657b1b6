#!/usr/bin/env bash
# Fetches a Debian kernel for the virtual machine (scripts/fetch-deb: downloaded with apt-get and
# unpacked with dpkg -x, never installed), kept in CACHE/<package>_<version> (CACHE:
# TARVIK_VM_CACHE, default /var/cache/tarvik/vm) so that later runs reuse it. Prints that directory.
#   kernel.sh            the linux-image-6.1.*-amd64 package that linux-image-amd64 depends on
#   kernel.sh backports  the same from bookworm-backports (a newer kernel, whose scsi_debug injects
#                        any status or sense data into a chosen command)
set -euo pipefail
here=$(dirname "$0")
origin=()
[ "${1:-}" = backports ] && origin=(--backports)
TARVIK_DEB_CACHE=${TARVIK_VM_CACHE:-/var/cache/tarvik/vm} exec "$here/../../scripts/fetch-deb" ${origin[@]+"${origin[@]}"} \
  --dependency-of linux-image-amd64 '^linux-image-[0-9].*-amd64$'
