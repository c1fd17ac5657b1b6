# shellcheck shell=sh
# Guest job on the newer kernel (TARVIK_VM_KERNEL=backports): the faults that this kernel's
# scsi_debug injects into one chosen command of one disk (a rule written to
# /sys/kernel/debug/scsi_debug/H:C:T:L/error: a status byte, a host byte and sense data of one's
# own, or no answer at all), which the older kernel cannot give: BUSY, a recovered error, a host
# error, and faults on MODE SELECT; and bus and host resets. Every rule hits the third scsi_debug
# disk once (but busylong: every MODE SENSE to it). Outputs as described in faults-lib.sh, under
# the names inject-FAULT-SETUP-RUN; FAULT-raw is what sg_raw gets under the same rule.
out=$1
. /vm/guest-lib.sh
. /vm/faults-lib.sh
mount -t debugfs debugfs /sys/kernel/debug
uname -r > "$out/kernel"
error=/sys/kernel/debug/scsi_debug/$host:0:2:0/error
[ -e "$error" ] || { echo "no error injection at $error"; exit 1; }

# The utility's first MODE SELECT to a disk of this model (page 1C), for sg_raw.
printf '\000\000\020\010\000\000\040\000\000\000\002\000\034\012\210\000\000\000\000\000\000\000\000\001' > /tmp/select-1c

clean
for setup in g5 g4; do
  for r in report auto; do run "$setup-$r" $setup $r; done
done

# fault NAME RULE RUNS: each run of RUNS (report, auto) in both setups with RULE on the third disk.
fault() {
  fault=$1 rule=$2
  for setup in g5 g4; do
    for r in $3; do
      clean
      echo "$rule" > "$error"
      cat "$error" >> "$out/rules"
      run "inject-$fault-$setup-$r" $setup $r
      # A rule that was not spent stays; it goes now.
      echo "- $(echo "$rule" | cut -d' ' -f1) $(echo "$rule" | cut -d' ' -f3)" > "$error"
    done
  done
  clean
  echo "$rule" > "$error"
  t=
  [ -n "${TARVIK_TIMEOUT:-}" ] && t="-t $TARVIK_TIMEOUT"
  case $(echo "$rule" | cut -d' ' -f3) in
    0x1a) raw "$fault" $t -r 240 "$(sd_node 2)" 1a 00 3f 00 f0 00 ;;
    0x15) raw "$fault" $t -s 24 -i /tmp/select-1c "$(sd_node 2)" 15 11 00 00 18 00 ;;
  esac
  echo "- $(echo "$rule" | cut -d' ' -f1) $(echo "$rule" | cut -d' ' -f3)" > "$error"
  clean
}

# Rules of type 2: the count (-1 once, 1 always), the opcode, the host byte, driver byte, status
# byte, sense key, ASC and ASCQ.
# BUSY to the MODE SENSE.
fault busy "2 -1 0x1a 0x00 0x00 0x08 0x0 0x00 0x00" "report auto"
# A drive that stays busy (the rule always in force) for longer than the time-out.
TARVIK_TIMEOUT=3
export TARVIK_TIMEOUT
fault busylong "2 1 0x1a 0x00 0x00 0x08 0x0 0x00 0x00" "report auto"
unset TARVIK_TIMEOUT
# A recovered error (sense key 1, 17/01: recovered data with retries) to the MODE SENSE.
fault recovered "2 -1 0x1a 0x00 0x00 0x02 0x1 0x17 0x01" "report auto"
# A host error (DID_ERROR) to the MODE SENSE.
fault hosterror "2 -1 0x1a 0x07 0x00 0x00 0x0 0x00 0x00" "report auto"
# ABORTED COMMAND (47/00, SCSI parity error) and BUSY to the first MODE SELECT.
fault selectaborted "2 -1 0x15 0x00 0x00 0x02 0xb 0x47 0x00" auto
fault selectbusy "2 -1 0x15 0x00 0x00 0x08 0x0 0x00 0x00" auto
# The first MODE SELECT never answered (a rule of type 0): the time-out that TARVIK_TIMEOUT sets.
TARVIK_TIMEOUT=3
export TARVIK_TIMEOUT
fault selecttimeout "0 -1 0x15" auto
unset TARVIK_TIMEOUT

# A bus or host reset between the MODE SENSE and the MODE SELECT commands of -a: with every command
# slow (300 ms), the utility is stopped once the third disk's MODE SENSE is in the trace, sg_reset
# resets that disk's bus or host, and the utility goes on. Last in the job: on the older kernel a
# disk deleted after such a reset hung in the kernel.
# scsi_debug drops the commands in flight when its host is reset, and they complete only when they
# time out: the utility, which waits for the answer of the command it sent rather than sending it
# again, is given a time-out of 10 s.
for kind in busreset:-b hostreset:-H; do
  for setup in g5 g4; do
    clean
    echo 300000000 > $sd/ndelay
    use_setup $setup
    name=${kind%%:*}-$setup-auto
    TARVIK_TIMEOUT=10
    export TARVIK_TIMEOUT
    start "$name" $setup auto
    unset TARVIK_TIMEOUT
    wait_line "$out/$name.trace" "\"channel\":$sdch,\"target\":2,\"cdb\":\"1a "
    kill -STOP "$(pidof tarvik)"
    timeout 30 sg_reset -N "${kind#*:}" "$(sd_node 2)" > "$out/$name.reset" 2>&1
    echo "status $?" >> "$out/$name.reset"
    kill -CONT "$(pidof tarvik)"
    finish "$name"
  done
done
clean
dmesg > "$out/dmesg"
