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
if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
start=$(date +%s)
"$here/run.sh" "$program" faults "$out" "$here"/mdf/*.mdf
echo "guest: $(grep -h '^VM:' "$out/console.log" | tr '\n' ';')"
status=0
"$here/faults-check.sh" "$out" "$here/faults-expected" || status=1
echo "faults_test.sh: $(($(date +%s) - start)) s in all"
exit $status
