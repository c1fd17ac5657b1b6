#!/usr/bin/env bash
# The USB test: boots the test machine with its USB disks (run.sh's TARVIK_VM_USB) and PROGRAM as
# the guest's tarvik, CAPTURE (default: tarvik-capture beside PROGRAM) as its tarvik-capture, runs
# the guest job usb.sh and checks what it wrote (usb-check.sh). OUTDIR (default: a temporary
# directory) keeps what the machine wrote.
#   usb_test.sh PROGRAM [OUTDIR [CAPTURE]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
out=${2:-}
capture=${3:-$(dirname "$program")/tarvik-capture}
if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
TARVIK_VM_USB=1 TARVIK_VM_PROGRAMS=$capture "$here/run.sh" "$program" usb "$out" "$here"/mdf/*.mdf
echo "guest: $(grep -h '^VM:' "$out/console.log" | tr '\n' ';')"
"$here/usb-check.sh" "$out"
