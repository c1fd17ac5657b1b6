#!/usr/bin/env bash
# Boots the test machine and runs one guest job in it.
#   run.sh PROGRAM JOB OUTDIR [FILE...]
# PROGRAM is the statically linked program that the guest has as /usr/bin/tarvik; JOB names the
# guest script JOB.sh of this directory; the FILEs go to the guest's /vm beside it. The machine
# has two QEMU scsi-hd disks on virtio-scsi (a Seagate and one of another vendor, raw images made
# with truncate) and a virtio disk that takes the results: what the job wrote to its directory
# ends up in OUTDIR, the console in OUTDIR/console.log. The kernel is Debian's (kernel.sh); the
# machine is emulated (TCG) and stopped after TARVIK_VM_TIMEOUT seconds (default 600) at most.
# TARVIK_VM_APPEND is added to the kernel command line: its NAME=VALUE words reach the job as
# environment variables. TARVIK_VM_KERNEL=backports boots bookworm-backports' newer kernel instead.
# TARVIK_VM_USB=1 adds an xHCI controller with two USB disks: a bulk-only one (usb-storage) and a
# UAS one holding a Seagate of the same model as the virtio-scsi one.
set -euo pipefail
program=$1 job=$2 outdir=$3
shift 3
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$outdir"
outdir=$(cd "$outdir" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

kernel_dir=$("$here/kernel.sh" ${TARVIK_VM_KERNEL:-})
usb=()
if [ "${TARVIK_VM_USB:-}" = 1 ]; then
  export TARVIK_VM_MODULES="xhci_pci usb_storage uas"
  truncate -s 16M "$work/bulk.img" "$work/uas.img"
  # shellcheck disable=SC2054 # QEMU's options hold commas
  usb=(-device qemu-xhci,id=xhci
       -drive if=none,id=bulk,file="$work/bulk.img",format=raw
       -device usb-storage,bus=xhci.0,drive=bulk,removable=off
       -device usb-uas,bus=xhci.0,id=uas
       -drive if=none,id=uasdisk,file="$work/uas.img",format=raw
       -device scsi-hd,bus=uas.0,scsi-id=0,lun=0,drive=uasdisk,vendor=SEAGATE,product=ST373455LC,ver=0003)
fi
"$here/initramfs.sh" "$kernel_dir" "$program" "$work/initramfs.gz" \
  "$here/$job.sh" "$here/guest-lib.sh" "$@"
truncate -s 64M "$work/seagate.img"
truncate -s 48M "$work/other.img"
truncate -s 32M "$work/results.img"

start=$(date +%s.%N)
status=0
timeout "${TARVIK_VM_TIMEOUT:-600}" qemu-system-x86_64 -accel tcg -m 512 -smp 1 \
  -nodefaults -no-reboot -display none -serial "file:$outdir/console.log" \
  -kernel "$(echo "$kernel_dir"/boot/vmlinuz-*)" -initrd "$work/initramfs.gz" \
  -append "console=ttyS0 panic=-1 quiet tarvik.job=$job ${TARVIK_VM_APPEND:-}" \
  -device virtio-scsi-pci,id=scsi0 \
  -drive if=none,id=seagate,file="$work/seagate.img",format=raw \
  -device scsi-hd,bus=scsi0.0,channel=0,scsi-id=0,lun=0,drive=seagate,vendor=SEAGATE,product=ST373455LC,ver=0003 \
  -drive if=none,id=other,file="$work/other.img",format=raw \
  -device scsi-hd,bus=scsi0.0,channel=0,scsi-id=1,lun=0,drive=other,vendor=NORVIK,product=NV2200FD-S,ver=N1.4 \
  -drive if=none,id=results,file="$work/results.img",format=raw \
  -device virtio-blk-pci,drive=results ${usb[@]+"${usb[@]}"} || status=$?
end=$(date +%s.%N)
echo "run.sh: machine ran $(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.1f", e - s }') s (host)" >&2
[ $status -eq 0 ] || { echo "run.sh: qemu ended with status $status (124: timeout)" >&2; cat "$outdir/console.log" >&2; exit 1; }
tar -x -f "$work/results.img" -C "$outdir" ||
  { echo "run.sh: no results from the machine" >&2; cat "$outdir/console.log" >&2; exit 1; }
