#!/usr/bin/env bash
# The fault test: boots the test machine with PROGRAM as the guest's tarvik, runs the guest job
# faults.sh (the utility on scsi_debug's disks made to fail by the kernel: sense data, aborts,
# time-outs, host busy, slow devices, resets, a disk deleted and found again, signals, a full
# file system under the log, more devices than the open-file limit) and checks what it wrote
# (faults-check.sh). OUTDIR (default: a temporary directory) keeps what the machine wrote.
# TARVIK_UPDATE_VM=1 records the outputs that must not vary instead of comparing them.
#   faults_test.sh PROGRAM [OUTDIR]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
out=${2:-}
tools=$(mktemp -d)
scratch=
if [ -z "$out" ]; then
  out=$(mktemp -d)
  scratch=$out
fi
trap 'rm -rf "$tools" $scratch' EXIT
start=$(date +%s)
# sgloop (sgloop.c, static) sends the guest's lists of commands in one process.
gcc -static -O2 -Wall -Wextra -Werror -o "$tools/sgloop" "$here/sgloop.c"
TARVIK_VM_PROGRAMS="$tools/sgloop" "$here/run.sh" "$program" faults "$out" "$here/faults-lib.sh" "$here"/mdf/*.mdf
# The faults that only the newer kernel's scsi_debug injects, on a second machine.
TARVIK_VM_KERNEL=backports "$here/run.sh" "$program" faults-inject "$out/inject" "$here/faults-lib.sh" \
  "$here"/mdf/*.mdf
echo "guest: $(grep -h '^VM:' "$out/console.log" | tr '\n' ';')"
echo "guest (newer kernel): $(grep -h '^VM:' "$out/inject/console.log" | tr '\n' ';')"
status=0
"$here/faults-check.sh" "$out" "$here/faults-expected" || status=1
echo "faults_test.sh: $(($(date +%s) - start)) s in all"
exit $status
