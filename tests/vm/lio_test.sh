#!/usr/bin/env bash
# tarvik-capture --show against sdparm on a disk that reports saved values: boots the test machine
# with a disk of the kernel's own SCSI target, LIO (guest job lio.sh), beside the virtio disks, and
# checks the fields with show_check.py as the main test does; the saved values must be among those
# compared on LIO's disk. CAPTURE is the guest's tarvik-capture (default: beside PROGRAM); OUTDIR
# (default: a temporary directory) keeps what the machine wrote.
#   lio_test.sh PROGRAM [OUTDIR [CAPTURE]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
out=${2:-}
capture=${3:-$(dirname "$program")/tarvik-capture}
if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
TARVIK_VM_MODULES="configfs target_core_mod target_core_file tcm_loop" TARVIK_VM_PROGRAMS=$capture \
  "$here/run.sh" "$program" lio "$out"
echo "guest: $(grep -h '^VM:' "$out/console.log" | tr '\n' ';')"
status=0
[ "$(cat "$out/job.status")" = 0 ] || { echo "FAIL guest job status $(cat "$out/job.status")"; status=1; }
[ "$(cat "$out/g5-show.status")" = $'json 0\ntxt 0' ] ||
  { echo "FAIL --show-json and --show: status $(tr '\n' ' ' < "$out/g5-show.status")"; status=1; }
python3 "$here/show_check.py" "$out" | tee "$out/show-check" || status=1
# LIO's disk: at least one page whose saved values were compared, none where they were not.
lio='\[[0-9]*-0-1\] NORVIK NV4400FD-L page'
if grep -q "^PASS show: $lio.*saved [1-9]" "$out/show-check" &&
   ! grep -q "^PASS show: $lio.*saved reported by neither" "$out/show-check"; then
  echo "PASS LIO's saved values compared on every page"
else
  echo "FAIL LIO's saved values not compared on every page"
  status=1
fi
exit $status
