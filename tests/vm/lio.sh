# shellcheck shell=sh
# Guest job: a disk of the kernel's own SCSI target (LIO: a file backstore behind the tcm_loop
# fabric) beside the virtio-scsi disks. Unlike QEMU's disks and scsi_debug's, LIO answers MODE
# SENSE of the saved values, so that tarvik-capture --show is checked against sdparm there too.
# Writes what report_targets, report_sdparm and show_fields of guest-lib.sh write.
out=$1
. /vm/guest-lib.sh

mount -t configfs configfs /sys/kernel/config || echo "configfs not mounted"
core=/sys/kernel/config/target/core/fileio_0/disk0
mkdir -p "$core"
echo "fd_dev_name=/tmp/disk0.img,fd_dev_size=16777216" > "$core/control"
echo 1 > "$core/enable"
echo NORVIK > "$core/wwn/vendor_id"
echo NV4400FD-L > "$core/wwn/product_id"
echo L4.0 > "$core/wwn/revision"
port=/sys/kernel/config/target/loopback/naa.5001405000000001/tpgt_1
mkdir -p "$port/lun/lun_0"
echo naa.5001405000000002 > "$port/nexus"
ln -s "$core" "$port/lun/lun_0/disk0"

# Two virtio-scsi disks and LIO's.
i=0
while [ "$(find /sys/class/scsi_generic -mindepth 1 -maxdepth 1 | wc -l)" -lt 3 ] && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
report_targets "$out"
report_sdparm "$out"
show_fields "$out"
