# shellcheck shell=sh
# Guest job: times the utility's report-only pass (tarvik -r) against a loop of sg3-utils' sg_inq
# and sg_modes -6 -a over the same scsi_debug disks, with the disks answering at once (delay 0)
# and after scsi_debug's default delay of one clock tick. Writes OUT/bench.txt.
out=$1
disks=${BENCH_DISKS:-40}
runs=${BENCH_RUNS:-3}
. /vm/guest-lib.sh
load_scsi_debug "$disks" delay=0 > /dev/null
host=$(for h in /sys/class/scsi_host/host*; do [ "$(cat "$h/proc_name")" = scsi_debug ] && echo "${h##*host}"; done)
nodes=$(for sg in /sys/class/scsi_generic/sg*; do
          a=$(basename "$(readlink "$sg/device")"); [ "${a%%:*}" = "$host" ] && echo "/dev/${sg##*/}"
        done)
n=$(echo "$nodes" | wc -w)
now() { cut -d' ' -f1 /proc/uptime; }
mkdir -p /tmp/bench && cd /tmp/bench || exit 1

measure() {
  t0=$(now)
  i=0
  while [ $i -lt "$runs" ]; do
    TARVIK_SCSI_HOSTS=$host tarvik -r < /dev/null > /dev/null 2>&1
    i=$((i + 1))
  done
  t1=$(now)
  i=0
  while [ $i -lt "$runs" ]; do
    for d in $nodes; do sg_inq "$d" < /dev/null > /dev/null 2>&1; sg_modes -6 -a "$d" < /dev/null > /dev/null 2>&1; done
    i=$((i + 1))
  done
  t2=$(now)
  awk -v a="$t0" -v b="$t1" -v c="$t2" -v r="$runs" -v d="$1" -v n="$n" 'BEGIN {
    printf "delay %s, %d disks: tarvik -r %.3f s a run, sg_inq + sg_modes loop %.3f s a run, ratio %.1f\n",
      d, n, (b - a) / r, (c - b) / r, (c - b) / (b - a) }'
}
{
  echo "scsi_debug host $host, $n disks, $runs runs each (guest time, /proc/uptime)"
  measure 0
  echo 1 > /sys/bus/pseudo/drivers/scsi_debug/delay
  measure "1 tick"
  echo "scsi_debug delay now $(cat /sys/bus/pseudo/drivers/scsi_debug/delay) jiffies (Debian: 250 a second)"
} > "$out/bench.txt" 2>&1
