# shellcheck shell=sh
# Guest job: the utility on drives that fail as real ones do, the faults made by the kernel's own
# scsi_debug (its opts, every_nth, delay and ndelay attributes, changed while the machine runs),
# sg_reset, and device deletion and rescan through sysfs. Every run is bounded by timeout.
#
# Which command to hit comes from the fault-free trace: the N-th command scsi_debug sees after
# every_nth is set to N is the one injected (the count is rounded down to a multiple of N when it
# is set); every target is the MODE SENSE of the third scsi_debug disk, so that the walk has a disk
# before and a disk after it (scsi_debug refuses every MODE SELECT with SP set, and an injection of
# sense data waits for a command that succeeds: it would land on the next disk's MODE SENSE).
out=$1
. /vm/guest-lib.sh
. /vm/faults-lib.sh
clean
# The runs without a fault: what every faulty run is compared with.
for setup in g5 g4; do
  for r in report auto modes; do run "$setup-$r" $setup $r; done
done

# inject FAULT OPTS [DELAY]: a fault that hits one command: for each setup and run, every_nth is
# set to the place of the third disk's MODE SENSE.
# Then the same command once more with sg_raw under the same fault (every_nth 1: the next command).
inject() {
  fault=$1 opts=$2 delay=${3:-1}
  for setup in g5 g4; do
    for r in report auto modes; do
      clean
      use_setup $setup
      n=$(nth $setup $r 1a)
      echo "$delay" > $sd/delay
      echo "$opts" > $sd/opts
      echo "$n" > $sd/every_nth
      run "$fault-$setup-$r" $setup $r
      echo "$fault-$setup-$r: command $n of scsi_debug's hit" >> "$out/places"
    done
  done
  clean
  echo "$delay" > $sd/delay
  echo "$opts" > $sd/opts
  echo 1 > $sd/every_nth
  raw "$fault" -r 240 "$(sd_node 2)" 1a 00 3f 00 f0 00
  clean
}
# A check condition with the sense data of a transport problem: ABORTED COMMAND, 4B/03 (ACK/NAK
# time-out), scsi_debug's opts bit 0x10, on a command that it answers after its delay.
inject transport 0x10
# The same sense data in descriptor format (scsi_debug's dsense=1).
echo 1 > $sd/dsense
inject descriptor 0x10
echo 0 > $sd/dsense

# Recovered error (opts 0x8) and short transfer (0x100) hit only READ and WRITE in this kernel's
# scsi_debug, which the utility never sends: tried on -r, every command a candidate.
for f in recovered:0x8 short:0x100; do
  for setup in g5 g4; do
    clean
    echo "${f#*:}" > $sd/opts
    echo 1 > $sd/every_nth
    run "${f%%:*}-$setup-report" $setup report
  done
done
clean

# Host busy: every second command is refused by scsi_debug's queuecommand (opts 0x8000), the kernel
# queues it again.
for setup in g5 g4; do
  for r in report auto; do
    clean
    echo 0x8000 > $sd/opts
    echo 2 > $sd/every_nth
    run "busy-$setup-$r" $setup $r
  done
done
# TASK SET FULL: scsi_debug's opts 0x800 answers it to every second command of a device whose queue
# depth is 1 and which has no command outstanding.
for setup in g5 g4; do
  clean
  for d in $(sd_nodes); do echo 1 > /sys/class/scsi_generic/${d#/dev/}/device/queue_depth; done
  # Its count of such answers starts again from 0 (statistics off clears scsi_debug's counters).
  echo 0 > $sd/statistics
  echo 1 > $sd/statistics
  echo 0x800 > $sd/opts
  echo 2 > $sd/every_nth
  run "tsf-$setup-report" $setup report
done
clean
for d in $(sd_nodes); do echo 1 > /sys/class/scsi_generic/${d#/dev/}/device/queue_depth; done
echo 0x800 > $sd/opts
echo 1 > $sd/every_nth
raw tsf -r 240 "$(sd_node 2)" 1a 00 3f 00 f0 00
clean
# Slow devices: every command answered after 300 ms (ndelay; INQUIRY is answered at once).
for setup in g5 g4; do
  for r in report auto; do
    clean
    echo 300000000 > $sd/ndelay
    run "slow-$setup-$r" $setup $r
  done
done
clean

# Whether the utility takes TARVIK_TIMEOUT (without it a command that never completes would take
# the default time-out of 360 s).
timeouts=no
mkdir -p /tmp/probe
(cd /tmp/probe && TARVIK_TIMEOUT=0 tarvik -r < /dev/null > /dev/null 2> /tmp/timeout-probe)
grep -q TARVIK_TIMEOUT /tmp/timeout-probe && timeouts=yes
echo "$timeouts" > "$out/timeouts"
# A command that never completes (opts 0x4): the time-out that TARVIK_TIMEOUT sets, the kernel's
# abort, and the commands after it.
for setup in g5 g4; do
  for r in report auto; do
    clean
    use_setup $setup
    n=$(nth $setup $r 1a)
    echo 0x4 > $sd/opts
    echo "$n" > $sd/every_nth
    TARVIK_TIMEOUT=3
    export TARVIK_TIMEOUT
    if [ "$timeouts" = yes ]; then run "timeout-$setup-$r" $setup $r; fi
    unset TARVIK_TIMEOUT
  done
done
clean
echo 0x4 > $sd/opts
echo 1 > $sd/every_nth
[ "$timeouts" = yes ] && raw timeout -t 3 -r 240 "$(sd_node 2)" 1a 00 3f 00 f0 00
clean
# The command after the time-out, to the same disk: what it gets.
raw after-timeout -r 240 "$(sd_node 2)" 1a 00 3f 00 f0 00

# A device reset between the MODE SENSE and the MODE SELECT commands of -a: with every command
# slow (300 ms), the utility is stopped once the third disk's MODE SENSE is in the trace, sg_reset
# resets that disk, and the utility goes on. (Bus and host resets run on the newer kernel,
# faults-inject.sh: on this one, deleting a disk after them hangs in the kernel.)
for setup in g5 g4; do
  clean
  echo 300000000 > $sd/ndelay
  use_setup $setup
  start "reset-$setup-auto" $setup auto
  wait_line "$out/reset-$setup-auto.trace" "\"channel\":$sdch,\"target\":2,\"cdb\":\"1a "
  kill -STOP "$(pidof tarvik)"
  timeout 30 sg_reset -N -d "$(sd_node 2)" > "$out/reset-$setup-auto.reset" 2>&1
  echo "status $?" >> "$out/reset-$setup-auto.reset"
  kill -CONT "$(pidof tarvik)"
  finish "reset-$setup-auto"
done
clean

# A disk deleted between two MODE SELECT commands of its MDF file (here four pages, so four), and
# a rescan that brings it back under another sg node while the utility runs: the utility is
# stopped once the first MODE SELECT to the third disk is in the trace, the disk deleted and the
# host rescanned, and the utility let go on.
head -2 /vm/ST336754.mdf > /tmp/four.mdf
head -2 /vm/ST336754.mdf >> /tmp/four.mdf
for setup in g5 g4; do
  clean
  echo 300000000 > $sd/ndelay
  use_setup $setup
  before=$(sd_node 2)
  start "delete-$setup-auto" $setup auto /tmp/four.mdf
  wait_line "$out/delete-$setup-auto.trace" "\"channel\":$sdch,\"target\":2,\"cdb\":\"15 "
  kill -STOP "$(pidof tarvik)"
  echo 1 > "/sys/class/scsi_device/$host:0:2:0/device/delete"
  echo "- - -" > "/sys/class/scsi_host/host$host/scan"
  i=0
  while [ ! -e "/sys/class/scsi_device/$host:0:2:0" ] && [ $i -lt 100 ]; do usleep 100000; i=$((i + 1)); done
  after=$(sd_node 2)
  echo "$before $after" > "$out/delete-$setup-auto.nodes"
  kill -CONT "$(pidof tarvik)"
  finish "delete-$setup-auto"
  # The next run finds the disk at its new node.
  clean
  run "again-$setup-auto" $setup auto /tmp/four.mdf
done
clean

# Stops during -a (SIGSTOP, and SIGTSTP as Ctrl-Z sends it), every command slow (300 ms): from the
# first scsi_debug disk's MODE SENSE on, the utility is stopped for 200 ms and let go on (SIGCONT)
# up to six times, most stops landing while a command is in flight (NAME.stops: how many were
# sent). Each command must reach the disks once: the SCSI layer's count of them is checked against
# the trace as for every run.
for setup in g5 g4; do
  clean
  echo 300000000 > $sd/ndelay
  use_setup $setup
  start "stop-$setup-auto" $setup auto
  wait_line "$out/stop-$setup-auto.trace" "\"channel\":$sdch,\"target\":0,\"cdb\":\"1a "
  p=$(pidof tarvik)
  stops=0
  for sig in STOP TSTP STOP TSTP STOP TSTP; do
    usleep 130000
    kill -$sig "$p" 2> /dev/null || break
    stops=$((stops + 1))
    usleep 200000
    kill -CONT "$p"
  done
  echo $stops > "$out/stop-$setup-auto.stops"
  finish "stop-$setup-auto"
done
clean

# Signals during -a (every command slow, the pass about 5 s long): busybox's timeout sends the
# signal after 2 s to the program it runs (it runs it in its own process, in the foreground: a
# command started in the background of a script would have SIGINT ignored). The run after it works.
for sig in INT TERM HUP; do
  for setup in g5 g4; do
    clean
    echo 400000000 > $sd/ndelay
    name=sig$sig-$setup-auto
    use_setup $setup
    rm -rf "/tmp/run-$name"
    mkdir -p "/tmp/run-$name"
    cp /vm/*.mdf "/tmp/run-$name/"
    c0=$(counter)
    t0=$(now)
    (cd "/tmp/run-$name" && TARVIK_LINUX_DRIVER=$model TARVIK_SCSI_HOSTS=$hosts TARVIK_TRACE="$out/$name.trace" \
       timeout -s $sig 2 tarvik -a -v < /dev/null > "$out/$name.stdout" 2> "$out/$name.stderr"
     echo $? > "$out/$name.status")
    pid=
    finish "$name"
    clean
    run "after$sig-$setup-auto" $setup auto
  done
done
clean

# The log on a full file system (a tmpfs of 4 KiB, filled) and on /dev/full.
mkdir -p /tmp/small
mount -t tmpfs -o size=4k tmpfs /tmp/small
for setup in g5 g4; do
  use_setup $setup
  rm -rf /tmp/small/*
  cp /vm/*.mdf /tmp/small/
  dd if=/dev/zero of=/tmp/small/fill bs=512 2> /dev/null
  name=enospc-$setup-report
  (cd /tmp/small && TARVIK_LINUX_DRIVER=$model TARVIK_SCSI_HOSTS=$hosts TARVIK_TRACE="$out/$name.trace" \
     timeout 120 tarvik -r < /dev/null > "$out/$name.stdout" 2> "$out/$name.stderr"
   echo $? > "$out/$name.status")
  cp /tmp/small/tarvik.log "$out/$name.log" 2> /dev/null || : > "$out/$name.log"
  echo "run $name: status $(cat "$out/$name.status")"
  name=devfull-$setup-report
  rm -rf /tmp/run-full
  mkdir -p /tmp/run-full
  cp /vm/*.mdf /tmp/run-full/
  ln -s /dev/full /tmp/run-full/tarvik.log
  (cd /tmp/run-full && TARVIK_LINUX_DRIVER=$model TARVIK_SCSI_HOSTS=$hosts TARVIK_TRACE="$out/$name.trace" \
     timeout 120 tarvik -r < /dev/null > "$out/$name.stdout" 2> "$out/$name.stderr"
   echo $? > "$out/$name.status")
  : > "$out/$name.log"
  echo "run $name: status $(cat "$out/$name.status")"
done
umount /tmp/small

# More devices than the open-file limit: scsi_debug again with 100 disks (no sd driver: the sg
# nodes are enough), the utility with ulimit -n 64 (generation 5) and, the generation-4 port
# reaching 16 targets, 16 (generation 4).
rmmod scsi_debug
insmod /lib/modules/scsi_debug.ko num_tgts=100 max_luns=1 dev_size_mb=4 no_uld=1 \
  'inq_vendor="SEAGATE "' 'inq_product="ST336754LC      "' inq_rev=0006
i=0
while [ "$(ls /sys/class/scsi_generic | wc -l)" -lt 102 ] && [ $i -lt 1200 ]; do usleep 100000; i=$((i + 1)); done
host=$(for h in /sys/class/scsi_host/host*; do [ "$(cat "$h/proc_name")" = scsi_debug ] && echo "${h##*host}"; done)
ls /sys/class/scsi_generic | wc -l > "$out/many.nodes"
# Without the sd driver nothing has taken the disks' power-on unit attention: a TEST UNIT READY
# to each (sgloop, one process for all) takes it.
for sg in /sys/class/scsi_generic/sg*; do
  a=$(basename "$(readlink "$sg/device")")
  [ "${a%%:*}" = "$host" ] && echo "/dev/${sg##*/} 0 00 00 00 00 00 00"
done > /tmp/turs
sgloop /tmp/turs > /dev/null
for setup in g5 g4; do
  use_setup $setup
  limit=64
  [ $setup = g4 ] && limit=16
  name=many-$setup-report
  rm -rf /tmp/run-many
  mkdir -p /tmp/run-many
  cp /vm/*.mdf /tmp/run-many/
  (cd /tmp/run-many && ulimit -n $limit && TARVIK_LINUX_DRIVER=$model TARVIK_SCSI_HOSTS=$hosts \
     TARVIK_TRACE="$out/$name.trace" timeout 120 tarvik -r < /dev/null > "$out/$name.stdout" 2> "$out/$name.stderr"
   echo $? > "$out/$name.status")
  cp /tmp/run-many/tarvik.log "$out/$name.log"
  echo "$limit" > "$out/$name.limit"
  echo "run $name: status $(cat "$out/$name.status")"
done

# A hot swap while a node is closed (generation 4, ulimit -n 16: the bus holds one node at a time,
# and opens each again by its path when it addresses it): with -r under way (commands 300 ms slow)
# the utility is stopped once it reads target 1, the disks at targets 4 and 5 are deleted, and a
# scan brings back target 5 alone, which takes the lowest free sg node: target 4's. The node opened
# again for target 4 then answers for target 5.
use_setup g4
name=swap-g4-report
echo 300000000 > $sd/ndelay
rm -rf /tmp/run-swap
mkdir -p /tmp/run-swap
: > "$out/$name.trace"
(cd /tmp/run-swap && ulimit -n 16 && TARVIK_LINUX_DRIVER=4 TARVIK_SCSI_HOSTS=$host TARVIK_TRACE="$out/$name.trace" \
   timeout 120 tarvik -r < /dev/null > "$out/$name.stdout" 2> "$out/$name.stderr"
 echo $? > "$out/$name.status") &
wait_line "$out/$name.trace" '"channel":0,"target":1,'
kill -STOP "$(pidof tarvik)"
node4=$(ls "/sys/class/scsi_device/$host:0:4:0/device/scsi_generic/")
node5=$(ls "/sys/class/scsi_device/$host:0:5:0/device/scsi_generic/")
echo 1 > "/sys/class/scsi_device/$host:0:4:0/device/delete"
echo 1 > "/sys/class/scsi_device/$host:0:5:0/device/delete"
echo "0 5 0" > "/sys/class/scsi_host/host$host/scan"
i=0
while [ ! -e "/sys/class/scsi_device/$host:0:5:0" ] && [ $i -lt 100 ]; do usleep 100000; i=$((i + 1)); done
echo "$node4 $node5 $(ls "/sys/class/scsi_device/$host:0:5:0/device/scsi_generic/")" > "$out/$name.nodes"
kill -CONT "$(pidof tarvik)"
wait
cp /tmp/run-swap/tarvik.log "$out/$name.log" 2> /dev/null || : > "$out/$name.log"
echo "run $name: status $(cat "$out/$name.status"), nodes $(cat "$out/$name.nodes")"
echo 0 > $sd/ndelay

cp "/proc/scsi/scsi_debug/$host" "$out/scsi-debug-proc" 2> /dev/null
dmesg > "$out/dmesg"
