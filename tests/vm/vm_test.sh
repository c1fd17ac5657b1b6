#!/usr/bin/env bash
# The virtual-machine test: boots the test machine with PROGRAM as the guest's tarvik, runs the
# guest job tarvik.sh and checks its outputs (check.sh) against the targets' own replies and the
# recordings in tests/vm/expected. OUTDIR (default: a temporary directory) keeps what the machine
# wrote. TARVIK_UPDATE_VM=1 records the outputs instead of comparing them.
#   vm_test.sh PROGRAM [OUTDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
out=${2:-}
if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
"$here/run.sh" "$program" tarvik "$out" "$here"/mdf/*.mdf
echo "guest: $(grep -h '^VM:' "$out/console.log" | tr '\n' ';')"
"$here/check.sh" "$out" "$here/expected"
