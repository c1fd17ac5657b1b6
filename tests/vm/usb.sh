# shellcheck shell=sh
# Guest job: the machine's USB disks (a usb-storage bridge and a UAS one, run.sh's TARVIK_VM_USB)
# beside its two virtio-scsi disks. The utility and tarvik-capture run as a host's administrator
# would run them, TARVIK_SCSI_HOSTS unset: the USB hosts must be left out, named on standard error,
# and their disks must get no command at all. Then the same with the hosts named: their disks are
# presented. Writes OUT/hosts ("N proc_name bus driver" a line: the bus and driver of the device
# that the host hangs from), OUT/counts-STEP (each device's "H:C:T:L iorequest_cnt": how many
# commands the SCSI layer handed it) before the runs (first), after the runs with the USB hosts
# left out (left-out) and after those that name them (named), and for each run NAME its
# NAME.stdout, NAME.stderr, NAME.trace and NAME.status.
out=$1

# Two virtio-scsi disks and two USB ones; usb-storage waits a second before it scans its bridge.
i=0
while [ "$(find /sys/class/scsi_generic -mindepth 1 -maxdepth 1 | wc -l)" -lt 4 ] && [ $i -lt 300 ]; do
  sleep 0.1
  i=$((i + 1))
done
# Each host: its number, its proc_name, and the bus and driver of the device it hangs from.
for h in /sys/class/scsi_host/host*; do
  parent=$(readlink -f "$h/device/..")
  echo "${h##*host} $(cat "$h/proc_name") $(basename "$(readlink "$parent/subsystem")") $(basename "$(readlink "$parent/driver")")"
done > "$out/hosts"
counts() {
  for d in /sys/class/scsi_device/*; do echo "${d##*/} $(cat "$d/device/iorequest_cnt")"; done > "$out/counts-$1"
}

# run NAME DRIVER HOSTS PROGRAM [ARG...]: PROGRAM in a fresh directory holding the MDF files.
run() {
  name=$1 model=$2 hosts=$3
  shift 3
  dir=/tmp/run-$name
  mkdir -p "$dir"
  cp /vm/*.mdf "$dir/"
  : > "$out/$name.trace"
  (cd "$dir" && TARVIK_LINUX_DRIVER=$model TARVIK_SCSI_HOSTS=$hosts TARVIK_TRACE="$out/$name.trace" \
     timeout 120 "$@" < /dev/null > "$out/$name.stdout" 2> "$out/$name.stderr"
   echo $? > "$out/$name.status")
  echo "run $name: status $(cat "$out/$name.status")"
}

# The kernel's own commands (the disk driver's probe) over before the first count: two counts half
# a second apart agree.
counts first
i=0
while [ $i -lt 20 ]; do
  sleep 0.5
  cp "$out/counts-first" /tmp/counts-earlier
  counts first
  cmp -s /tmp/counts-earlier "$out/counts-first" && break
  i=$((i + 1))
done
run g5-report 5 "" tarvik -r
run g5-auto 5 "" tarvik -a
run g4-report 4 "" tarvik -r
run capture 5 "" tarvik-capture --rig "$out/capture.json"
counts left-out

every=$(awk '{ printf "%s%s", sep, $1; sep = "," }' "$out/hosts")
run named-g5-report 5 "$every" tarvik -r
run named-capture 5 "$every" tarvik-capture --rig "$out/named-capture.json"
counts named
