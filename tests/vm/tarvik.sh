# shellcheck shell=sh
# Guest job: runs the utility with scripted input on the machine's disks, in both driver models,
# after writing what the targets report on their own (guest-lib.sh) and capturing them. Each run
# NAME leaves in the output directory NAME.input (its standard input), NAME.stdout, NAME.stderr,
# NAME.log (its tarvik.log), NAME.trace (TARVIK_TRACE) and NAME.status. The generation-4 runs
# present one SCSI host as port 0: g4h0 the virtio-scsi host with the QEMU disks, g4h1
# scsi_debug's. SETUP-captured.json is the rig that tarvik-capture read in each setup (its standard
# error and status in SETUP-capture.stderr and .status), for the host to rehearse the runs on.
# sdparm-* and g5-show.* are what sdparm and tarvik-capture --show say of the same pages.
out=$1
. /vm/guest-lib.sh
load_scsi_debug 3
report_targets "$out"

report_sdparm "$out"

# use_setup NAME: the driver model and hosts of a setup, in $model and $hosts.
use_setup() {
  case $1 in
    g5) model=5 hosts= ;;
    g4h*) model=4 hosts=${1#g4h} ;;
  esac
}

for name in g5 g4h0 g4h1; do
  use_setup $name
  TARVIK_LINUX_DRIVER=$model TARVIK_SCSI_HOSTS=$hosts timeout 120 tarvik-capture --rig "$out/$name-captured.json" \
    > /dev/null 2> "$out/$name-capture.stderr"
  echo $? > "$out/$name-capture.status"
  echo "capture $name: status $(cat "$out/$name-capture.status")"
done

show_fields "$out"

# run NAME INPUT [ARG...]: runs the utility in a fresh directory holding the MDF files, with the
# driver model and hosts of $model and $hosts.
run() {
  name=$1 input=$2
  shift 2
  dir=/tmp/run-$name
  rm -rf "$dir"
  mkdir -p "$dir"
  cp /vm/*.mdf "$dir/"
  printf "$input" > "$dir/input"
  cp "$dir/input" "$out/$name.input"
  (cd "$dir" && TARVIK_LINUX_DRIVER=$model TARVIK_SCSI_HOSTS=$hosts TARVIK_TRACE="$out/$name.trace" \
     timeout 120 tarvik "$@" < input > "$out/$name.stdout" 2> "$out/$name.stderr"
   echo $? > "$out/$name.status")
  [ -e "$dir/tarvik.log" ] && cp "$dir/tarvik.log" "$out/$name.log"
  touch "$out/$name.trace"
  echo "run $name: status $(cat "$out/$name.status")"
}

# The devices of each run, "channel target" as the utility numbers them, from OUT/targets.
# SEAGATES counts those whose vendor begins with SEAGAT: each pauses the listing of choice 4,
# since none of these targets has VPD page 0xC0.
devices() {
  case $1 in
    g5) awk '{ split($2, a, ":"); k = a[1] ":" a[2]; if (!(k in ch)) ch[k] = n++; print ch[k], a[3] }' "$out/targets" ;;
    g4h*) awk -v h="${1#g4h}" '{ split($2, a, ":"); if (a[1] == h) print a[2], a[3] }' "$out/targets" ;;
  esac
}
seagates() {
  case $1 in
    g5) grep -c '|SEAGAT' "$out/targets" ;;
    g4h*) awk -v h="${1#g4h}" '{ split($2, a, ":") } a[1] == h && /\|SEAGAT/ { n++ } END { print n + 0 }' "$out/targets" ;;
  esac
}

for setup in g5 g4h0 g4h1; do
  use_setup $setup
  # Choice 4: an Enter for each Seagate's pause and one for the pause at the end.
  enters=$(seagates $setup)
  input="4\n\n"
  while [ "$enters" -gt 0 ]; do input="$input\n"; enters=$((enters - 1)); done
  run "$setup-info" "${input}q\n"
  # Choice 1 on each device, each listing followed by its pause.
  input=$(devices $setup | while read -r c t; do printf '1 %x %x\\n\\n' "$c" "$t"; done)
  run "$setup-modes" "${input}q\n"
  # Choice 3 on each device: a Seagate pauses after the page is shown and after the MODE SELECT
  # (refused by these targets) or after a failed MODE SENSE; another vendor's disk is refused with
  # one pause. Two Enters each, the second read as an invalid option where only one pause came.
  input=$(devices $setup | while read -r c t; do printf '3 %x %x\\n\\n\\n' "$c" "$t"; done)
  run "$setup-smart" "${input}q\n"
  run "$setup-report" "" -r
  run "$setup-auto" "" -a -v
done

# What the targets answer, on their own, to the MODE SELECT commands of the generation-5 automatic
# pass: each is sent again with sg_raw, its output in OUT/replay-H-C-T-N (N counts from 1).
awk '{ split($2, a, ":"); k = a[1] ":" a[2]; if (!(k in ch)) ch[k] = n++; print ch[k], a[3], $1, $2 }' "$out/targets" |
while read -r c t sg addr; do
  grep "\"channel\":$c,\"target\":$t,\"cdb\":\"15 " "$out/g5-auto.trace" |
    sed 's/.*"cdb":"\([^"]*\)","data_out":"\([^"]*\)".*/\1|\2/' > /tmp/selects
  i=0
  while IFS='|' read -r cdb data; do
    i=$((i + 1))
    echo "$data" | awk '{ for (i = 1; i <= NF; i++) printf "%c", index("0123456789abcdef", substr($i, 1, 1)) * 16 + index("0123456789abcdef", substr($i, 2, 1)) - 17 }' > /tmp/list
    sg_raw -vv -s "$(wc -c < /tmp/list)" -i /tmp/list "/dev/$sg" $cdb > "$out/replay-$(echo "${addr%:*}" | tr : -)-$i" 2>&1
    echo "status $?" >> "$out/replay-$(echo "${addr%:*}" | tr : -)-$i"
  done < /tmp/selects
done

# A disk that changes under the utility: one menu session in the generation-5 model, its input
# given step by step, each step once the utility has reached the pause of the step before. Choice 1
# on scsi_debug's first disk; again after scsi_debug announced a capacity change (a unit attention
# for its disks' next command); again; then choice 1 on its third disk after that disk was removed
# (its sg node opened by the utility at start). Leaves g5-changes.*.
changes() {
  dir=/tmp/run-g5-changes
  mkdir -p "$dir"
  cd "$dir" || return
  mkfifo input
  TARVIK_TRACE="$out/g5-changes.trace" timeout 120 tarvik < input > "$out/g5-changes.stdout" \
    2> "$out/g5-changes.stderr" &
  pid=$!
  exec 3> input
  pauses=0
  step() {
    printf "$1" >&3
    pauses=$((pauses + 1))
    i=0
    while [ "$(grep -o 'Hit <ENTER>' "$out/g5-changes.stdout" | wc -l)" -lt $pauses ] && [ $i -lt 300 ]; do
      sleep 0.1
      i=$((i + 1))
    done
  }
  step '1 1 0\n'
  echo 1 > /sys/bus/pseudo/drivers/scsi_debug/virtual_gb
  step '\n1 1 0\n'
  step '\n1 1 0\n'
  echo 1 > /sys/class/scsi_device/1:0:2:0/device/delete
  step '\n1 1 2\n'
  printf '\nq\n' >&3
  exec 3>&-
  wait $pid
  echo $? > "$out/g5-changes.status"
  cp tarvik.log "$out/g5-changes.log"
  cd /tmp || return
}
changes
