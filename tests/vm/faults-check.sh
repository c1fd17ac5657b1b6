#!/usr/bin/env bash
# Checks what the guest job faults.sh wrote (OUTDIR): every faulty run against the same run without
# the fault, the failing command's status or sense data against what sg_raw got under the same
# fault, and the outputs that must not vary against the recordings of EXPECTED byte for byte.
# What real timing moves (when a reset, a deletion or a signal lands; how long a run takes) is
# checked by its shape: prefixes, counts, the disk and command hit.
#   faults-check.sh OUTDIR EXPECTED
# With TARVIK_UPDATE_VM=1 the recorded outputs are written into EXPECTED instead (review them).
# Prints a line per check; the exit status is 1 when any failed.
set -euo pipefail
out=$1 expected=$2
failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
recorded=()
record() { recorded+=("$@"); }

[ "$(cat "$out/job.status")" = 0 ] || fail "guest job status $(cat "$out/job.status")"

# sdch SETUP: the utility's channel of scsi_debug's host (g5: after the QEMU disks' host; g4: the
# host alone).
sdch() { case $1 in g5) echo 1 ;; g4) echo 0 ;; esac; }
# status RUN: the exit status of a run.
status() { cat "$out/$1.status" 2> /dev/null || echo none; }
# plain TRACE: the trace without statuses (the commands and what they sent).
plain() { sed 's/,"status":.*//' "$1"; }
# to_sd SETUP TRACE: the trace lines of commands to scsi_debug's disks.
to_sd() { grep -F "\"channel\":$(sdch "$1")," "$2" || true; }
# report RUN LINE: the sense report that follows the first log line LINE of a run, without the
# message text.
report() {
  awk -v line="$2" 'index($0, line) == 1 { on = 1; next }
    on && /^(Sense Key|Additional Sense Code|ASC Qualifier|Error in )/ { sub(/ \(i\.e\. .*/, ""); print; next }
    on && /^ASC & ASCQ/ { next }
    on && NF > 0 { exit }' "$out/$1.log"
}
# raw_sense RAW: the same lines for the sense bytes that sg_raw printed, each format read as its
# own (fixed: key in byte 2, ASC and ASCQ in 12 and 13; descriptor: bytes 1, 2 and 3).
raw_sense() {
  awk '/Raw sense data/ { on = 1; next } on && !/^ +[0-9a-f][0-9a-f]( |$)/ { on = 0 } on { for (i = 1; i <= NF; i++) b[n++] = $i }
    function hex(s) { return index("0123456789abcdef", substr(s, 1, 1)) * 16 + index("0123456789abcdef", substr(s, 2, 1)) - 17 }
    END {
      for (i = n; i < 18; i++) b[i] = "00"
      if (b[0] == "72" || b[0] == "73") { k = 1; a = 2; q = 3 } else { k = 2; a = 12; q = 13 }
      printf "Sense Key: 0x%02x\nAdditional Sense Code (ASC): 0x%s \nASC Qualifier (ASCQ): 0x%s \n", hex(b[k]) % 16, b[a], b[q]
    }' "$1"
}

# The faults that hit the third disk's MODE SENSE: the trace is the fault-free run's but for that
# command's status and the commands that a disk whose pages were not read does not get (the
# INQUIRY before writing, the MODE SELECT commands), the walk goes on to the fourth disk, the exit
# status is 3 for -r and -a (a MODE SENSE failed) and 0 for the menu, and the log reports the sense
# data that sg_raw gets for the same command under the same fault.
for fault in transport descriptor timeout; do
  for setup in g5 g4; do
    c=$(sdch $setup)
    for run in report auto modes; do
      name=$fault-$setup-$run
      [ -e "$out/$name.status" ] || { [ "$fault-$run" = timeout-modes ] || fail "$name: not run"; continue; }
      want=3
      [ $run = modes ] && want=0
      hit=$(grep -F "\"channel\":$c,\"target\":2,\"cdb\":\"1a " "$out/$name.trace" | sed 's/.*"status":\([0-9a-z]*\).*/\1/')
      want_hit=2
      [ $fault = timeout ] && want_hit=259
      awk -v disk="\"channel\":$c,\"target\":2," -v hit="$want_hit" '
        index($0, disk) { if (done) next; if (index($0, "\"cdb\":\"1a ")) { sub(/"status":[0-9a-z]+/, "\"status\":" hit); done = 1 } }
        { print }' "$out/$setup-$run.trace" > "$out/$name.trace-wanted"
      if cmp -s "$out/$name.trace-wanted" "$out/$name.trace" && [ "$hit" = "$want_hit" ] && [ "$(status "$name")" = $want ]; then
        pass "$name: the third disk's MODE SENSE failed with status $hit, every other command as without the fault, exit status $want"
      else
        fail "$name: MODE SENSE status $hit (want $want_hit), exit status $(status "$name") (want $want), trace:"
        diff "$out/$name.trace-wanted" "$out/$name.trace" || true
      fi
      if [ $run != modes ]; then
        if grep -qF "[$c:3] SEAGATE" "$out/$name.stdout" && grep -qF "[$c:2]: Mode pages not read; MDF file not applied." "$out/$name.log"; then
          pass "$name: the disk is named as not read, the walk reaches the disk after it"
        else
          fail "$name: no line for the disk not read, or the walk stopped"
        fi
      fi
      record "$name.stdout" "$name.stderr" "$name.log" "$name.trace" "$name.status"
    done
  done
done
# The sense data that the log reports is the target's own, as sg_raw gets it under the same fault.
for fault in transport descriptor; do
  for setup in g5 g4; do
    c=$(sdch $setup)
    logged=$(report "$fault-$setup-report" "[$c:2]: Error 2 getting Mode Page 3f")
    if [ -n "$logged" ] && [ "$logged" = "$(raw_sense "$out/$fault-raw")" ]; then
      pass "$fault-$setup-report: the log reports the sense data that sg_raw got ($(echo $logged))"
    else
      fail "$fault-$setup-report: logged"$'\n'"$logged"$'\n'"sg_raw got"$'\n'"$(raw_sense "$out/$fault-raw")"
    fi
  done
  record "$fault-raw"
done
if grep -q '^        72 0b 4b 03' "$out/descriptor-raw" && grep -q 'Descriptor format' "$out/descriptor-raw"; then
  pass "descriptor: scsi_debug gave descriptor-format sense data (72 0b 4b 03), which the log reports as key 0x0b, ASC 0x4b, ASCQ 0x03"
else
  fail "descriptor: sg_raw did not get descriptor-format sense data"
fi
# Descriptor format is the same sense data in another layout: every run logs what it logs when the
# drives answer in fixed format (the refused MODE SELECT commands too, with their field pointers),
# but for the D_SENSE bit (0x04 of byte 2) in the control mode page that the disks list.
d_sense() { sed 's/^0a 0a 06 /0a 0a 02 /' "$1"; }
for setup in g5 g4; do
  for run in report auto modes; do
    if d_sense "$out/descriptor-$setup-$run.log" | cmp -s "$out/transport-$setup-$run.log" - &&
       d_sense "$out/descriptor-$setup-$run.stdout" | cmp -s "$out/transport-$setup-$run.stdout" -; then
      pass "descriptor-$setup-$run: standard output and log as with fixed-format sense data"
    else
      fail "descriptor-$setup-$run: the log differs from the fixed-format run's:"
      d_sense "$out/descriptor-$setup-$run.log" | diff "$out/transport-$setup-$run.log" - || true
    fi
  done
done
# The time-out: sg_raw's command under the same fault timed out too; the command after it works.
if grep -q 'Host_status=0x03 \[DID_TIME_OUT\]' "$out/timeout-raw" && grep -q '^status 0$' "$out/after-timeout-raw"; then
  pass "timeout: sg_raw's MODE SENSE under the same fault timed out; the next one to the disk was answered"
else
  fail "timeout: sg_raw got:"; cat "$out/timeout-raw" "$out/after-timeout-raw"
fi
record timeout-raw after-timeout-raw
for setup in g5 g4; do
  for run in report auto; do
    s=$(cat "$out/timeout-$setup-$run.seconds" 2> /dev/null || echo 0)
    if awk -v s="$s" 'BEGIN { exit !(s >= 3 && s < 60) }'; then
      pass "timeout-$setup-$run: $s s with TARVIK_TIMEOUT=3"
    else
      fail "timeout-$setup-$run: $s s with TARVIK_TIMEOUT=3"
    fi
  done
done

# Faults that cost nothing the utility sees: host busy (the kernel queues the command again), slow
# devices, and the injections that this scsi_debug makes only on READ and WRITE: the outputs and
# trace equal those of the run without the fault.
same_as() {
  local name=$1 base=$2 part ok=1
  for part in stdout stderr log trace status; do cmp -s "$out/$base.$part" "$out/$name.$part" || ok=0; done
  [ $ok = 1 ]
}
for name in busy-g5-report busy-g5-auto busy-g4-report busy-g4-auto slow-g5-report slow-g5-auto slow-g4-report \
            slow-g4-auto recovered-g5-report recovered-g4-report short-g5-report short-g4-report; do
  base=${name#*-}
  if same_as "$name" "$base"; then
    pass "$name: stdout, stderr, log, trace and exit status as without the fault ($(cat "$out/$name.seconds") s, $(cat "$out/$name.commands") commands handed to scsi_debug for $(to_sd "${base%-*}" "$out/$name.trace" | wc -l) in the trace)"
  else
    fail "$name: differs from $base:"
    diff "$out/$base.log" "$out/$name.log" | head -20 || true
    diff "$out/$base.trace" "$out/$name.trace" | head -20 || true
  fi
done
# The slow runs took at least 300 ms for each MODE SENSE and MODE SELECT to scsi_debug's disks.
for name in slow-g5-report slow-g5-auto slow-g4-report slow-g4-auto; do
  n=$(to_sd "$(echo "$name" | cut -d- -f2)" "$out/$name.trace" | grep -c '"cdb":"1[a5] ' || true)
  s=$(cat "$out/$name.seconds")
  if awk -v s="$s" -v n="$n" 'BEGIN { exit !(s >= 0.3 * n) }'; then
    pass "$name: $s s for $n commands of 300 ms"
  else
    fail "$name: $s s for $n commands of 300 ms"
  fi
done
# Where the trace and the SCSI layer can be counted alike (no command queued again), the trace holds
# every command that reached scsi_debug's disks.
for f in "$out"/*.commands; do
  name=$(basename "$f" .commands)
  # Deletion: the deleted disk's count goes with it; the disk that the rescan found again is
  # probed by the sd driver (its capacity, its partition table) while the next run goes on. (A
  # command that the host refused busy and the kernel queued again is counted once.) The device
  # reset, whose utility is stopped (SIGSTOP) while a command is in flight, and the stops: each
  # command once. (With the SG_IO call, the stop made it restart and send the command again, and
  # the SCSI layer counted one command more than the trace held; that was once taken for the
  # reset's own request.)
  case $name in delete-* | again-*) continue ;; esac
  setup=$(echo "$name" | grep -o 'g[45]' | head -1)
  n=$(to_sd "$setup" "$out/$name.trace" | grep -vc '"ioctl_failed":true' || true)
  if [ "$(cat "$f")" = "$n" ]; then
    pass "$name: the trace holds each of the $n commands that reached scsi_debug's disks"
  else
    fail "$name: the SCSI layer handed scsi_debug's disks $(cat "$f") commands, the trace holds $n"
  fi
done

# TASK SET FULL: scsi_debug answers it with the host status DID_ABORT beside it, which the
# utility shows ("Error 261", the host status taking precedence); sg_raw sees the same.
for setup in g5 g4; do
  c=$(sdch $setup)
  name=tsf-$setup-report
  if grep -qF "[$c:1]: Error 261 getting Mode Page 3f" "$out/$name.log" && grep -qF "[$c:3]: Error 261 getting Mode Page 3f" "$out/$name.log" &&
     [ "$(grep -c '"status":261' "$out/$name.trace")" = 2 ] && [ "$(status "$name")" = 3 ]; then
    pass "$name: the second and fourth MODE SENSE answered TASK SET FULL (with DID_ABORT): Error 261 logged, exit status 3"
  else
    fail "$name: exit status $(status "$name"), log:"; grep Error "$out/$name.log" || true
  fi
  record "$name.stdout" "$name.log" "$name.trace" "$name.status"
done
if grep -qi 'Task set full' "$out/tsf-raw" && grep -qi 'DID_ABORT' "$out/tsf-raw"; then
  pass "tsf: sg_raw gets TASK SET FULL and DID_ABORT for the same command"
else
  fail "tsf: sg_raw got:"; cat "$out/tsf-raw"
fi

# A device reset between the MODE SENSE and the MODE SELECT commands of -a: the same commands as
# without it, one MODE SELECT of the third disk answered with a unit attention (29/00, power on or
# reset) in place of the refusal it gets otherwise, logged with its sense data.
for setup in g5 g4; do
  c=$(sdch $setup)
  name=reset-$setup-auto
  changed=$(diff <(grep -A1 'Error' "$out/$setup-auto.log") <(grep -A1 'Error' "$out/$name.log") | grep -c '^>' || true)
  if plain "$out/$setup-auto.trace" | cmp -s - <(plain "$out/$name.trace") &&
     grep -A2 -F "[$c:2]: Error 2 setting Mode Page" "$out/$name.log" | grep -q '^Sense Key: 0x06 (i.e. UNIT ATTENTION)' &&
     [ "$(report "$name" "$(grep -B2 '^Sense Key: 0x06' "$out/$name.log" | grep Error | head -1)" | sed -n 2p)" = "Additional Sense Code (ASC): 0x29 " ] &&
     [ "$(grep -c '^Sense Key: 0x06' "$out/$name.log")" = 1 ] && [ "$changed" -le 1 ] &&
     grep -q '^status 0$' "$out/$name.reset" && [ "$(status "$name")" = 3 ]; then
    pass "$name: the reset's unit attention (29/00) logged for one MODE SELECT of [$c:2], every other command as without it"
  else
    fail "$name: exit status $(status "$name"); log differences:"
    diff "$out/$setup-auto.log" "$out/$name.log" || true
    cat "$out/$name.reset"
  fi
done

# A disk deleted between two MODE SELECT commands: the first went through (refused, as always), the
# later ones failed at the pass-through (Error 155 in generation 5, 1 in generation 4) and are
# logged; the fourth disk is written as without the fault; the exit status is 3. The rescan brought
# the disk back under another sg node, where the next run reaches it.
for setup in g5 g4; do
  c=$(sdch $setup)
  name=delete-$setup-auto
  e=155
  [ $setup = g4 ] && e=1
  read -r before after < "$out/$name.nodes"
  failed=$(grep -cF "\"channel\":$c,\"target\":2,\"cdb\":\"15 11 00 00 " "$out/$name.trace" | tr -d ' ')
  ioctl=$(grep -F "\"channel\":$c,\"target\":2," "$out/$name.trace" | grep -c '"ioctl_failed":true' || true)
  logged=$(grep -cF "[$c:2]: Error $e setting Mode Page" "$out/$name.log" || true)
  if [ "$failed" = 4 ] && [ "$ioctl" -ge 2 ] && [ "$ioctl" -le 3 ] && [ "$logged" = "$ioctl" ] &&
     ! grep -F "\"channel\":$c,\"target\":3," "$out/$name.trace" | grep -q ioctl_failed &&
     [ "$(grep -cF "\"channel\":$c,\"target\":3," "$out/$name.trace")" = 7 ] &&
     [ "$before" != "$after" ] && [ -n "$after" ] && [ "$(status "$name")" = 3 ]; then
    pass "$name: $ioctl MODE SELECT commands after the deletion failed with Error $e, logged; the fourth disk written; the disk came back as $after (was $before)"
  else
    fail "$name: $failed MODE SELECT commands to [$c:2], $ioctl failed, $logged logged, nodes $before $after, exit status $(status "$name")"
    cat "$out/$name.trace"
  fi
  again=again-$setup-auto
  if plain "$out/$name.trace" | cmp -s - <(plain "$out/$again.trace") && ! grep -q ioctl_failed "$out/$again.trace"; then
    pass "$again: the next run reaches the disk at its new node, the same commands"
  else
    fail "$again: trace:"; cat "$out/$again.trace"
  fi
  record "$again.stdout" "$again.stderr" "$again.log" "$again.trace" "$again.status"
done

# Stops during -a: the run goes on after each SIGCONT as without the stops: the same commands, the
# same log and exit status (that each command reached the disks once is checked above, against the
# SCSI layer's count).
for setup in g5 g4; do
  name=stop-$setup-auto
  if plain "$out/$setup-auto.trace" | cmp -s - <(plain "$out/$name.trace") && cmp -s "$out/$setup-auto.log" "$out/$name.log" &&
     [ "$(status "$name")" = "$(status "$setup-auto")" ] && [ "$(cat "$out/$name.stops")" -ge 4 ]; then
    pass "$name: $(cat "$out/$name.stops") stops and SIGCONT during the pass, the same commands, log and exit status as without them"
  else
    fail "$name: exit status $(status "$name"), $(cat "$out/$name.stops" 2> /dev/null) stops; trace and log differences:"
    diff <(plain "$out/$setup-auto.trace") <(plain "$out/$name.trace") || true
    diff "$out/$setup-auto.log" "$out/$name.log" || true
  fi
done

# Signals during -a: the process dies of the signal (the shell's status 128 + N); standard output,
# the log and the trace hold what the run without the signal holds up to that point (the trace in
# whole lines; standard output ends where the utility was, the line of pages being written may be
# unfinished), the trace each command that reached a device; the next run works as ever.
for sig in INT:2 TERM:15 HUP:1; do
  for setup in g5 g4; do
    name=sig${sig%:*}-$setup-auto
    after=after${sig%:*}-$setup-auto
    prefix=1
    for part in stdout log trace; do
      size=$(wc -c < "$out/$name.$part")
      head -c "$size" "$out/$setup-auto.$part" | cmp -s - "$out/$name.$part" || prefix=0
    done
    [ "$(tail -c 1 "$out/$name.trace" | od -An -tx1 | tr -d ' ')" = 0a ] || prefix=0
    lines=$(wc -l < "$out/$name.trace")
    if [ "$(status "$name")" = $((128 + ${sig#*:})) ] && [ $prefix = 1 ] && [ "$lines" -lt "$(wc -l < "$out/$setup-auto.trace")" ]; then
      pass "$name: exit status $((128 + ${sig#*:})), stdout, log and trace prefixes of the full run's ($lines commands)"
    else
      fail "$name: exit status $(status "$name"), prefixes $prefix, $lines commands"
      tail -3 "$out/$name.log"
    fi
    if same_as "$after" "$setup-auto"; then
      pass "$after: the run after the signal as the run without it"
    else
      fail "$after: differs from $setup-auto"
    fi
  done
done

# The log on a full file system and on /dev/full: said once on standard error, and the whole log
# there after it; standard output as ever but for the line that says the log file is open, the
# exit status as ever.
message_enospc='tarvik: tarvik.log: No space left on device; the log continues on standard error'
for setup in g5 g4; do
  for where in enospc devfull; do
    name=$where-$setup-report
    base=$setup-report
    n=$(grep -cxF "$message_enospc" "$out/$name.stderr" || true)
    # What came to standard error after the channel map and the message, behind what the file got.
    if [ "$n" = 1 ] && grep -vxF 'Log file tarvik.log is open' "$out/$base.stdout" | cmp -s - "$out/$name.stdout" &&
       [ "$(status "$name")" = "$(status "$base")" ] &&
       cat "$out/$name.log" <(grep -vxF "$message_enospc" "$out/$name.stderr" | grep -v '^tarvik: channel ' | grep -v '^tarvik: port ') |
         cmp -s "$out/$base.log" -; then
      pass "$name: said once on standard error; the file's text and standard error's make the whole log; stdout and exit status as ever"
    else
      fail "$name: $n messages, exit status $(status "$name"); stderr:"
      head -5 "$out/$name.stderr"
    fi
  done
done

# More devices than the open-file limit: every disk reached and read.
for setup in g5 g4; do
  name=many-$setup-report
  c=$(sdch $setup)
  # scsi_debug leaves out target 7, its host's own id: 100 disks on targets 0 to 100, 15 of them
  # on the 16 targets of a generation-4 port.
  want=100
  [ $setup = g4 ] && want=15
  read=$(grep -c "^\[$c:[0-9a-f]*\]: 7 mode pages read successfully" "$out/$name.stdout" || true)
  if [ "$read" = $want ] && [ "$(status "$name")" = 0 ] && ! grep -q 'cannot open' "$out/$name.stderr"; then
    pass "$name: all $want disks read with ulimit -n $(cat "$out/$name.limit")"
  else
    fail "$name: $read of $want disks read with ulimit -n $(cat "$out/$name.limit"), exit status $(status "$name")"
    head -5 "$out/$name.stderr"
  fi
done

# The newer kernel's injections (faults-inject.sh, in OUTDIR/inject): one rule on the third disk,
# hitting its MODE SENSE or its first MODE SELECT once (or, for busylong, every time).
in=inject
[ "$(cat "$out/$in/job.status" 2> /dev/null)" = 0 ] || fail "inject: guest job status $(cat "$out/$in/job.status" 2> /dev/null)"
if grep -q '^6\.' "$out/$in/kernel" 2> /dev/null && [ "$(cut -d. -f2 "$out/$in/kernel")" -ge 7 ]; then
  pass "inject: the machine ran kernel $(cat "$out/$in/kernel"), whose scsi_debug injects errors by rule"
else
  fail "inject: kernel $(cat "$out/$in/kernel" 2> /dev/null)"
fi
# wanted_trace SETUP RUN OPCODE STATUS: the fault-free trace with the third disk's first command of
# OPCODE answered STATUS; when that is a MODE SENSE, without the commands that a disk whose pages
# were not read does not get.
wanted_trace() {
  awk -v disk="\"channel\":$(sdch "$1"),\"target\":2," -v op="\"cdb\":\"$3 " -v hit="$4" '
    index($0, disk) && done && op ~ /1a/ { next }
    index($0, disk) && !done && index($0, op) { sub(/"status":[0-9a-z]+/, "\"status\":" hit); done = 1 }
    { print }' "$out/$in/$1-$2.trace"
}
# The faults and what the utility gets: "absorbed" when the kernel retries the command by itself
# and the run is the fault-free one (the SCSI layer's requeue of a BUSY answer); else the status.
while read -r fault runs op got exit_r exit_a what; do
  for setup in g5 g4; do
    c=$(sdch $setup)
    for run in ${runs//:/ }; do
      name=$fault-$setup-$run
      n=$in/inject-$name
      [ -e "$out/$n.status" ] || { fail "inject-$name: not run"; continue; }
      want=$exit_r
      [ $run = auto ] && want=$exit_a
      if [ "$got" = absorbed ]; then
        if cmp -s "$out/$in/$setup-$run.trace" "$out/$n.trace" && cmp -s "$out/$in/$setup-$run.log" "$out/$n.log" &&
           cmp -s "$out/$in/$setup-$run.stdout" "$out/$n.stdout" && [ "$(status "$n")" = "$want" ]; then
          pass "inject-$name: $what: the kernel sent the command again, the run is the fault-free one"
        else
          fail "inject-$name: $what: the run differs from the fault-free one:"
          diff "$out/$in/$setup-$run.log" "$out/$n.log" || true
        fi
        record "$n.log" "$n.trace" "$n.status"
        continue
      fi
      if wanted_trace $setup $run "$op" "$got" | cmp -s - "$out/$n.trace" && [ "$(status "$n")" = "$want" ]; then
        pass "inject-$name: $what: that command alone answered $got, every other as without the fault, exit status $want"
      else
        fail "inject-$name: $what: exit status $(status "$n") (want $want), trace:"
        wanted_trace $setup $run "$op" "$got" | diff - "$out/$n.trace" || true
      fi
      verb=getting
      [ "$op" = 15 ] && verb=setting
      line=$(grep -F "[$c:2]: Error $got $verb Mode Page" "$out/$n.log" | head -1 || true)
      if [ -z "$line" ]; then
        fail "inject-$name: no line \"[$c:2]: Error $got $verb Mode Page\" in the log"
      elif [ "$got" = 2 ]; then
        logged=$(report "$n" "$line")
        if [ "$logged" = "$(raw_sense "$out/$in/$fault-raw")" ]; then
          pass "inject-$name: the log reports the sense data that sg_raw got ($(echo $logged))"
        else
          fail "inject-$name: logged"$'\n'"$logged"$'\n'"sg_raw got"$'\n'"$(raw_sense "$out/$in/$fault-raw")"
        fi
      else
        pass "inject-$name: \"$line\" logged"
      fi
      record "$n.stdout" "$n.stderr" "$n.log" "$n.trace" "$n.status"
    done
  done
  record "$in/$fault-raw"
done <<'FAULTS'
busy report:auto 1a absorbed 0 3 BUSY once to the MODE SENSE
busylong report:auto 1a 8 3 3 BUSY to every MODE SENSE for longer than TARVIK_TIMEOUT
recovered report:auto 1a 2 3 3 a recovered error (17/01) to the MODE SENSE
hosterror report:auto 1a 263 3 3 the host status DID_ERROR to the MODE SENSE
selectaborted auto 15 2 3 3 ABORTED COMMAND (47/00) to the first MODE SELECT
selectbusy auto 15 absorbed 3 3 BUSY once to the first MODE SELECT
selecttimeout auto 15 259 3 3 no answer to the first MODE SELECT within TARVIK_TIMEOUT
FAULTS

# A bus or host reset at the same place (on the newer kernel, in OUTDIR/inject): every disk of scsi_debug's host gets the unit attention
# 29/02 (SCSI bus reset occurred). The third disk's next MODE SELECT and the fourth disk's MODE
# SENSE meet it (the fourth disk's pages are then not read, and it gets nothing more); the disks
# before them are not addressed again. Every other command as without the reset.
for kind in busreset hostreset; do
  for setup in g5 g4; do
    c=$(sdch $setup)
    name=inject/$kind-$setup-auto
    wanted=$(awk -v disk="\"channel\":$c,\"target\":3," '
      index($0, disk) && done { next }
      index($0, disk) && index($0, "\"cdb\":\"1a ") { sub(/"status":[0-9]+/, "\"status\":2"); done = 1 }
      { print }' "$out/inject/$setup-auto.trace")
    ua=$(grep -c '^ASC Qualifier (ASCQ): 0x02 $' "$out/$name.log" || true)
    # The MODE SELECT in flight when the utility was stopped is dropped by scsi_debug's reset and
    # times out (TARVIK_TIMEOUT=10: "Error 259"); the utility waits for it and does not send it again.
    lost=$(grep -F "\"channel\":$c,\"target\":2,\"cdb\":\"15 " "$out/$name.trace" | grep -c '"status":259}$' || true)
    seen=$(sed "/\"channel\":$c,\"target\":2,\"cdb\":\"15 /s/\"status\":259}\$/\"status\":2}/" "$out/$name.trace")
    if [ "$wanted" = "$seen" ] && [ "$lost" -le 1 ] && [ "$ua" = 2 ] &&
       grep -A2 -F "[$c:2]: Error 2 setting Mode Page" "$out/$name.log" | grep -q '^Sense Key: 0x06 (i.e. UNIT ATTENTION)' &&
       [ "$(report "$name" "[$c:3]: Error 2 getting Mode Page 3f" | sed -n 1,2p | tr '\n' '|')" = \
         "Sense Key: 0x06|Additional Sense Code (ASC): 0x29 |" ] &&
       grep -qF "[$c:3]: Mode pages not read; MDF file not applied." "$out/$name.log" &&
       grep -q '^status 0$' "$out/$name.reset" && [ "$(status "$name")" = 3 ]; then
      pass "$name: the unit attention 29/02 logged for a MODE SELECT of [$c:2] and the MODE SENSE of [$c:3], every other command as without it"
    else
      fail "$name: exit status $(status "$name"); trace and log differences:"
      echo "$wanted" | diff - "$out/$name.trace" || true
      diff "$out/inject/$setup-auto.log" "$out/$name.log" || true
      cat "$out/$name.reset"
    fi
  done
done

# The newer kernel's runs against its SCSI layer's count: a BUSY answer that the kernel sent again
# is counted twice; a drive busy for the whole time-out is retried many times and left out. The
# resets: each command once (the one more command counted with the SG_IO call was the stopped call
# sending its command again).
for f in "$out/$in"/*.commands; do
  name=$(basename "$f" .commands)
  case $name in inject-busylong-*) continue ;; esac
  setup=$(echo "$name" | grep -o 'g[45]' | head -1)
  n=$(to_sd "$setup" "$out/$in/$name.trace" | grep -c . || true)
  extra=0
  case $name in inject-busy-* | inject-selectbusy-*) extra=1 ;; esac
  if [ "$(cat "$f")" = $((n + extra)) ]; then
    pass "inject/$name: the trace holds each of the $n commands that reached scsi_debug's disks"
  else
    fail "inject/$name: the SCSI layer handed scsi_debug's disks $(cat "$f") commands, the trace holds $n"
  fi
done

# A hot swap while a node was closed (generation 4, one node held at a time): the rescan gave target
# 5's disk the node of target 4, which the utility opened again for target 4. The change is named
# once on standard error, and target 4's commands fail as to a deleted disk instead of reaching
# target 5's disk; target 5, whose node is gone, fails too; the other 13 disks are read.
name=swap-g4-report
read -r node4 node5 now5 < "$out/$name.nodes" || true
four=$(grep -F '"channel":0,"target":4,' "$out/$name.trace" || true)
named=$(grep -c "^tarvik: /dev/$node4: the device changed: SCSI address [0-9]*:0:5:0 where [0-9]*:0:4:0 was; its commands fail\$" \
          "$out/$name.stderr" || true)
if [ -n "$node4" ] && [ "$now5" = "$node4" ] && [ "$now5" != "$node5" ] && [ "$named" = 1 ] && [ -n "$four" ] &&
   ! echo "$four" | grep -qv '"ioctl_failed":true' &&
   [ "$(grep -c 'mode pages read successfully' "$out/$name.stdout")" = 13 ] && [ "$(status "$name")" = 0 ]; then
  pass "$name: /dev/$node4, opened again for target 4, answered for target 5: named once, target 4 sent nothing"
else
  fail "$name: nodes $node4 $node5 $now5, named $named times, exit status $(status "$name"); target 4's commands:"
  echo "$four"
fi

# The recorded outputs, byte for byte.
if [ "${TARVIK_UPDATE_VM:-}" = 1 ]; then
  rm -rf "$expected"
  mkdir -p "$expected"
  for f in "${recorded[@]}"; do mkdir -p "$(dirname "$expected/$f")"; cp "$out/$f" "$expected/$f"; done
  echo "recorded ${#recorded[@]} files in $expected"
else
  for f in "${recorded[@]}"; do
    if cmp -s "$out/$f" "$expected/$f"; then pass "$f as recorded"; else
      fail "$f differs from the recording:"
      diff "$expected/$f" "$out/$f" | head -40 || true
    fi
  done
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
