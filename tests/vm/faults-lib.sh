# shellcheck shell=sh
# Sourced by the fault jobs (faults.sh, faults-inject.sh) with $out set: loads scsi_debug with four
# disks of one Seagate model and defines how a run is made and collected.
#
# Each run NAME leaves NAME.stdout, NAME.stderr, NAME.log (its tarvik.log), NAME.trace
# (TARVIK_TRACE), NAME.status, NAME.seconds (guest wall time) and NAME.commands (how many
# commands the SCSI layer handed to scsi_debug's disks during the run: the sum of their
# iorequest_cnt). SETUP is g5 (every host, the generation-5 model) or g4 (scsi_debug's host alone
# as port 0 of the generation-4 model); RUN is report (-r), auto (-a -v) or modes (choice 1 on
# every device). SETUP-RUN is the run without a fault; FAULT-SETUP-RUN the same run under FAULT.
# FAULT-raw is what sg_raw gets for the same command under the same fault, where it can be
# repeated.
disks=4
load_scsi_debug $disks statistics=1 > /dev/null
report_targets "$out"
sd=/sys/bus/pseudo/drivers/scsi_debug
host=$(for h in /sys/class/scsi_host/host*; do [ "$(cat "$h/proc_name")" = scsi_debug ] && echo "${h##*host}"; done)
echo "$host" > "$out/scsi-debug-host"
now() { cut -d' ' -f1 /proc/uptime; }
# How many commands the SCSI layer has handed to scsi_debug's disks.
counter() {
  sum=0
  for f in /sys/class/scsi_device/"$host":*/device/iorequest_cnt; do sum=$((sum + $(cat "$f"))); done
  echo $sum
}
# The sg nodes of scsi_debug's disks, in target order.
sd_nodes() {
  for sg in /sys/class/scsi_generic/sg*; do
    a=$(basename "$(readlink "$sg/device")")
    [ "${a%%:*}" = "$host" ] && echo "${a#*:*:} /dev/${sg##*/}"
  done | sort -n | awk '{ print $2 }'
}
sd_node() { sd_nodes | sed -n "$(($1 + 1))p"; }
depth=$(cat "/sys/class/scsi_generic/$(basename "$(sd_node 0)")/device/queue_depth")

# use_setup NAME: the environment of a setup, in $model and $hosts; $sdch is the utility's channel
# of scsi_debug's host in that setup.
use_setup() {
  case $1 in
    g5) model=5 hosts= sdch=1 ;;
    g4) model=4 hosts=$host sdch=0 ;;
  esac
}

# No fault: every injection off, the default delay, pending unit attentions taken, and an injection
# that was armed but not spent (scsi_debug keeps it for the next command that can carry it) spent
# on a TEST UNIT READY.
clean() {
  echo 0 > $sd/every_nth
  echo 0 > $sd/opts
  echo 0 > $sd/ndelay
  echo 1 > $sd/delay
  for d in $(sd_nodes); do
    echo "$depth" > "/sys/class/scsi_generic/${d#/dev/}/device/queue_depth"
    sg_raw "$d" 00 00 00 00 00 00 > /dev/null 2>&1
    sg_raw "$d" 00 00 00 00 00 00 > /dev/null 2>&1
  done
  echo 0x10 > $sd/opts
  sg_raw "$(sd_node 0)" 00 00 00 00 00 00 > /dev/null 2>&1
  echo 0 > $sd/opts
}

# input SETUP RUN: the standard input of a run (choice 1 on every device for modes).
input() {
  case $2 in
    modes)
      awk -v h="$host" -v m="$1" '{ split($2, a, ":") }
        m == "g5" { k = a[1] ":" a[2]; if (!(k in ch)) ch[k] = n++; printf "1 %x %x\\n\\n", ch[k], a[3] }
        m == "g4" && a[1] == h { printf "1 %x %x\\n\\n", a[2], a[3] }' "$out/targets"
      printf 'q\\n' ;;
  esac
}
args() { case $1 in report) echo -r ;; auto) echo -a -v ;; esac; }

# start NAME SETUP RUN [MDF]: starts the utility in the background in a fresh directory holding the
# MDF files (or the one given), its pid in $pid; finish NAME waits for it and collects.
start() {
  name=$1
  use_setup "$2"
  dir=/tmp/run-$name
  rm -rf "$dir"
  mkdir -p "$dir"
  cp /vm/*.mdf "$dir/"
  [ -z "${4:-}" ] || cp "$4" "$dir/ST336754.mdf"
  printf "$(input "$2" "$3")" > "$dir/input"
  : > "$out/$name.trace"
  c0=$(counter)
  t0=$(now)
  cd "$dir" || return
  TARVIK_LINUX_DRIVER=$model TARVIK_SCSI_HOSTS=$hosts TARVIK_TRACE="$out/$name.trace" \
    timeout 120 tarvik $(args "$3") < input > "$out/$name.stdout" 2> "$out/$name.stderr" &
  pid=$!
  cd /tmp || return
}
finish() {
  if [ -n "$pid" ]; then wait $pid; echo $? > "$out/$1.status"; fi
  t1=$(now)
  c1=$(counter)
  echo $((c1 - c0)) > "$out/$1.commands"
  awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.2f\n", b - a }' > "$out/$1.seconds"
  cp "/tmp/run-$1/tarvik.log" "$out/$1.log" 2> /dev/null || : > "$out/$1.log"
  echo "run $1: status $(cat "$out/$1.status"), $(cat "$out/$1.seconds") s, $(cat "$out/$1.commands") commands"
}
run() { start "$@"; finish "$1"; }

# nth SETUP RUN OPCODE: the place, among the commands that reach scsi_debug in the fault-free run,
# of the first command with OPCODE to the third scsi_debug disk.
nth() {
  awk -v ch="\"channel\":$sdch," -v want="\"target\":2,\"cdb\":\"$3 " '
    index($0, ch) { n++; if (index($0, want)) { print n; exit } }' "$out/$1-$2.trace"
}
# wait_line FILE PATTERN [COUNT]: waits (up to 60 s) until FILE holds COUNT lines with PATTERN.
wait_line() {
  i=0
  while [ "$(grep -c "$2" "$1" 2> /dev/null)" -lt "${3:-1}" ] && [ $i -lt 1200 ]; do
    usleep 50000
    i=$((i + 1))
  done
}

# raw NAME SG_RAW_ARGS...: what sg_raw gets for one command, in OUT/NAME-raw.
raw() { n=$1; shift; timeout 60 sg_raw -vv "$@" > "$out/$n-raw" 2>&1 < /dev/null; echo "status $?" >> "$out/$n-raw"; }

