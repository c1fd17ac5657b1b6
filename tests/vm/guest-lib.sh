# shellcheck shell=sh
# Shell functions of the guest jobs (busybox sh).

# The QEMU disks on virtio-scsi are there from boot; scsi_debug adds a host with TARGETS disks, all
# of one Seagate model (inquiry strings are the module's, one set for all its disks). Waits until
# every disk has its sg node. The inquiry strings are padded with blanks to their full length, as
# drives give them (scsi_debug would fill them up with NUL bytes).
load_scsi_debug() {
  targets=${1:-3}
  insmod /lib/modules/scsi_debug.ko num_tgts="$targets" max_luns=1 dev_size_mb=4 \
    'inq_vendor="SEAGATE "' 'inq_product="ST336754LC      "' inq_rev=0006 ${2:-} ||
    echo "insmod scsi_debug failed"
  want=$((targets + 2))
  i=0
  while [ "$(ls /sys/class/scsi_generic | wc -l)" -lt "$want" ] && [ $i -lt 600 ]; do
    sleep 0.1
    i=$((i + 1))
  done
  ls /sys/class/scsi_generic | wc -l
}

# What each target reports on its own: OUT/targets holds a line per device, "sgN H:C:T:L driver"
# and the vendor, product and revision of sysfs between bars; OUT/modes-H-C-T the answer to
# MODE SENSE(6) of all pages in hexadecimal (sg_modes -r through od); OUT/vpdc0-H-C-T what
# sg_inq says of VPD page 0xC0 and its exit status; OUT/sense240-H-C-T what sg_raw got for the
# utility's MODE SENSE(6) of all pages with 240 bytes allowed (how many came, and what).
report_targets() {
  out=$1
  : > "$out/targets"
  for sg in /sys/class/scsi_generic/sg*; do
    name=${sg##*/}
    addr=$(basename "$(readlink "$sg/device")")
    host=${addr%%:*}
    driver=$(cat "/sys/class/scsi_host/host$host/proc_name")
    echo "$name $addr $driver|$(cat "$sg/device/vendor")|$(cat "$sg/device/model")|$(cat "$sg/device/rev")|" >> "$out/targets"
    key=$(echo "${addr%:*}" | tr : -)
    sg_modes -6 -a -r "/dev/$name" 2> "$out/modes-$key.err" | od -An -v -tx1 > "$out/modes-$key"
    echo "status $?" >> "$out/modes-$key.err"
    sg_inq -f -p 0xc0 -H -vv "/dev/$name" > "$out/vpdc0-$key" 2>&1
    echo "status $?" >> "$out/vpdc0-$key"
    sg_raw -v -r 240 "/dev/$name" 1a 00 3f 00 f0 00 > "$out/sense240-$key" 2>&1
    echo "status $?" >> "$out/sense240-$key"
  done
}

# Every known field of every target's mode pages as sdparm decodes them, its current value with
# the changeable, default and saved ones (OUT/sdparm-H-C-T; its standard error and exit status in
# .err), and where sdparm places each field that it knows (OUT/sdparm-enumerate): for the host to
# check tarvik-capture --show against a decoder of its own (show_check.py). Needs OUT/targets.
report_sdparm() {
  out=$1
  while read -r sg addr _; do
    key=$(echo "${addr%:*}" | tr : -)
    sdparm --all --long "/dev/$sg" > "$out/sdparm-$key" 2> "$out/sdparm-$key.err"
    echo "status $?" >> "$out/sdparm-$key.err"
  done < "$out/targets"
  sdparm --enumerate --all --long > "$out/sdparm-enumerate" 2>&1
}

# The fields of every page, in the generation-5 model on all hosts, as JSON and as text
# (OUT/g5-show.json and .txt): the host checks them against sdparm's. OUT/g5-show.status holds the
# exit status of each, OUT/g5-show.stderr their standard error.
show_fields() {
  out=$1
  : > "$out/g5-show.stderr"
  : > "$out/g5-show.status"
  for form in json txt; do
    option=--show
    [ $form = json ] && option=--show-json
    TARVIK_LINUX_DRIVER=5 TARVIK_SCSI_HOSTS='' timeout 120 tarvik-capture $option > "$out/g5-show.$form" \
      2>> "$out/g5-show.stderr"
    echo "$form $?" >> "$out/g5-show.status"
    echo "show $form: status $(tail -n 1 "$out/g5-show.status")"
  done
}
