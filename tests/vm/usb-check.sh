#!/usr/bin/env bash
# Checks what the guest job usb.sh wrote (OUTDIR): with TARVIK_SCSI_HOSTS unset, the utility and
# tarvik-capture leave out each host that hangs from a USB interface, name it on standard error,
# and the SCSI layer handed its disks not one command; named in TARVIK_SCSI_HOSTS, those disks are
# presented and reached. Prints a line per check; the exit status is 1 when any failed.
#   usb-check.sh OUTDIR
set -euo pipefail
out=$1
failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

[ "$(cat "$out/job.status")" = 0 ] || fail "guest job status $(cat "$out/job.status")"

# The USB hosts as sysfs places them ("N driver"): the machine must have both kinds of bridge, or
# the checks below would hold for want of a USB disk.
usb=$(awk '$3 == "usb" { print $1, $4 }' "$out/hosts")
if [ "$(echo "$usb" | awk '{ print $2 }' | sort | tr '\n' ' ')" = "uas usb-storage " ]; then
  pass "a usb-storage host and a uas host: $(echo "$usb" | tr '\n' ';')"
else
  fail "the machine's USB hosts are \"$usb\", not one of usb-storage and one of uas:"
  cat "$out/hosts"
fi
# commands STEP H: how many commands the SCSI layer handed host H's devices up to STEP.
# The counts are hexadecimal ("0x22").
commands() {
  local address count sum=0
  while read -r address count; do
    if [ "${address%%:*}" = "$2" ]; then sum=$((sum + count)); fi
  done < "$out/counts-$1"
  echo $sum
}

# The runs that leave the USB hosts out: status, a line for each USB host, no USB disk reached.
for run in g5-report:tarvik:0 g5-auto:tarvik:3 g4-report:tarvik:0 capture:tarvik-capture:0; do
  IFS=: read -r name program status <<< "$run"
  [ "$(cat "$out/$name.status")" = "$status" ] || fail "$name: exit status $(cat "$out/$name.status"), not $status"
  while read -r host driver; do
    line="$program: SCSI host $host ($driver) left out: USB-attached (TARVIK_SCSI_HOSTS presents it)"
    if grep -qxF "$line" "$out/$name.stderr"; then pass "$name: \"$line\""; else
      fail "$name: no line \"$line\" on standard error:"
      cat "$out/$name.stderr"
    fi
  done <<< "$usb"
done
for run in g5-report g5-auto g4-report; do
  if grep -v '"channel":0,' "$out/$run.trace" | grep -q .; then fail "$run: commands beyond the virtio host's channel 0"; fi
done
while read -r host driver; do
  before=$(commands first "$host") after=$(commands left-out "$host")
  if [ "$before" = "$after" ]; then
    pass "left out: host $host ($driver) handed no command ($after in all, from the kernel's own scan)"
  else
    fail "left out: host $host ($driver) was handed $((after - before)) commands"
  fi
done <<< "$usb"
virtio=$(awk '$2 == "virtio_scsi" { print $1 }' "$out/hosts")
if [ "$(commands left-out "$virtio")" -gt "$(commands first "$virtio")" ]; then
  pass "left out: the virtio disks were reached ($(($(commands left-out "$virtio") - $(commands first "$virtio"))) commands)"
else
  fail "left out: the virtio disks got no command either: the runs did nothing"
fi

# Named: every host presented, the USB disks reached.
for name in named-g5-report named-capture; do
  [ "$(cat "$out/$name.status")" = 0 ] || fail "$name: exit status $(cat "$out/$name.status")"
  if grep -q 'left out' "$out/$name.stderr"; then fail "$name: a host left out though named"; fi
done
while read -r host driver; do
  reached=$(($(commands named "$host") - $(commands left-out "$host")))
  if [ "$reached" -gt 0 ] && grep -q "is SCSI host $host channel 0 ($driver)\$" "$out/named-g5-report.stderr"; then
    pass "named: host $host ($driver) presented and handed $reached commands"
  else
    fail "named: host $host ($driver) handed $reached commands, or not presented by that name:"
    cat "$out/named-g5-report.stderr"
  fi
done <<< "$usb"

echo "$failures failed"
[ "$failures" -eq 0 ]
