# shellcheck shell=sh
# Guest job: times the utility's report-only pass (tarvik -r) against a loop of sg3-utils' sg_inq
# and sg_modes -6 -a over the same scsi_debug disks, and against sgloop (sgloop.c: the same CDBs
# that tarvik -r sent, in the same order, to the same sg nodes, by SG_IO and nothing else: the
# kernel's round trip, the bound under any program's cost), with the disks answering at once
# (delay 0) and after scsi_debug's default delay of one clock tick. Guest wall time from
# /proc/uptime (10 ms steps): each sample of tarvik and sgloop is a batch of 10 runs one after the
# other (a run's time to 1 ms), of the sg3-utils loop one run; BENCH_RUNS samples of each, the
# median and the lowest and highest given. Beside them, what does not depend on the commands:
# tarvik with an unknown option (its start, the sysfs scan and the opening of every node, then
# the usage text) and sgloop on an empty list (its start). Writes OUT/bench.txt.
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

# The commands of tarvik -r, from its trace, as sgloop's list: the sg node of the trace's target
# (channel 0 is scsi_debug's host with TARVIK_SCSI_HOSTS), the allocation length of the 6-byte CDB.
TARVIK_SCSI_HOSTS=$host TARVIK_TRACE=/tmp/bench/trace tarvik -r < /dev/null > /dev/null 2>&1
for sg in /sys/class/scsi_generic/sg*; do
  a=$(basename "$(readlink "$sg/device")")
  [ "${a%%:*}" = "$host" ] && echo "$a /dev/${sg##*/}"
done > /tmp/bench/nodes
awk 'NR == FNR { split($1, a, ":"); node[a[3]] = $2; next }
     { t = $0; sub(/.*"target":/, "", t); sub(/,.*/, "", t)
       c = $0; sub(/.*"cdb":"/, "", c); sub(/".*/, "", c); split(c, b, " ")
       printf "%s %d %s\n", node[t], index("0123456789abcdef", substr(b[5], 1, 1)) * 16 + index("0123456789abcdef", substr(b[5], 2, 1)) - 17, c }' \
  /tmp/bench/nodes /tmp/bench/trace > /tmp/bench/list
commands=$(wc -l < /tmp/bench/list)

# stats FILE: "median M s (L to H)" of the times in FILE, one a line.
stats() { sort -n "$1" | awk '{ t[NR] = $1 } END { m = (NR % 2) ? t[(NR + 1) / 2] : (t[NR / 2] + t[NR / 2 + 1]) / 2
  printf "%.4f %.4f %.4f\n", m, t[1], t[NR] }'; }
# timed FILE BATCH COMMAND...: BENCH_RUNS samples of BATCH runs of COMMAND, each sample's
# seconds a run a line of FILE.
timed() {
  f=$1 batch=$2
  shift 2
  : > "$f"
  i=0
  while [ $i -lt "$runs" ]; do
    t0=$(now)
    j=0
    while [ $j -lt "$batch" ]; do
      "$@" < /dev/null > /dev/null 2>&1
      j=$((j + 1))
    done
    t1=$(now)
    awk -v a="$t0" -v b="$t1" -v n="$batch" 'BEGIN { printf "%.4f\n", (b - a) / n }' >> "$f"
    i=$((i + 1))
  done
}
tarvik_r() { TARVIK_SCSI_HOSTS=$host tarvik -r; }
tarvik_usage() { TARVIK_SCSI_HOSTS=$host tarvik -x; }
: > /tmp/bench/empty
sg_tools() { for d in $nodes; do sg_inq "$d"; sg_modes -6 -a "$d"; done; }

measure() {
  timed /tmp/bench/tarvik 10 tarvik_r
  timed /tmp/bench/loop 10 sgloop /tmp/bench/list
  timed /tmp/bench/tarvik0 10 tarvik_usage
  timed /tmp/bench/loop0 10 sgloop /tmp/bench/empty
  timed /tmp/bench/tools 1 sg_tools
  set -- $(stats /tmp/bench/tarvik0) $(stats /tmp/bench/loop0)
  awk -v d="$delay" -v tm="$1" -v tl="$2" -v th="$3" -v lm="$4" -v ll="$5" -v lh="$6" 'BEGIN {
    printf "delay %s, without commands: tarvik -x %.4f s (%.4f to %.4f), sgloop on an empty list %.4f s (%.4f to %.4f)\n",
      d, tm, tl, th, lm, ll, lh }'
  set -- $(stats /tmp/bench/tarvik) $(stats /tmp/bench/loop) $(stats /tmp/bench/tools)
  awk -v d="$delay" -v n="$n" -v c="$commands" -v tm="$1" -v tl="$2" -v th="$3" -v lm="$4" -v ll="$5" -v lh="$6" \
      -v sm="$7" -v sl="$8" -v sh="$9" 'BEGIN {
    printf "delay %s, %d disks, %d commands: tarvik -r %.4f s (%.4f to %.4f), SG_IO loop %.4f s (%.4f to %.4f), ratio %.2f\n",
      d, n, c, tm, tl, th, lm, ll, lh, (lm > 0 ? tm / lm : 0)
    printf "delay %s, %d disks: tarvik -r %.3f s a run, sg_inq + sg_modes loop %.3f s a run (%.3f to %.3f), ratio %.1f\n",
      d, n, tm, sm, sl, sh, (tm > 0 ? sm / tm : 0) }'
}
{
  echo "scsi_debug host $host, $n disks, $runs runs each (guest wall time, /proc/uptime; median, lowest to highest)"
  sgloop /tmp/bench/list
  delay=0
  measure
  echo 1 > /sys/bus/pseudo/drivers/scsi_debug/delay
  delay="1 tick"
  measure
  echo "scsi_debug delay now $(cat /sys/bus/pseudo/drivers/scsi_debug/delay) jiffies (Debian: 250 a second)"
} > "$out/bench.txt" 2>&1
