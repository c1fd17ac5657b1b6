#!/usr/bin/env bash
# The rehearsal equals the real run: on the rig that tarvik-capture read in the machine
# (OUTDIR/SETUP-captured.json), tarvik-sim runs with the standard input, arguments and MDF files of
# the guest's runs of choice 4, choice 1 on every disk, -r and -a -v, and its standard output,
# standard error, tarvik.log and exit status must equal, byte for byte, those of tarvik on the
# real targets. The rehearsal's own outputs stay in OUTDIR/rehearsal.
#   rehearse.sh OUTDIR SIM
# SIM is tarvik-sim. Prints a line per check; the exit status is 1 when any failed.
#
# What cannot be equal, named here and nowhere else:
# - standard error: on the real host tarvik first prints its channel map ("tarvik: channel 0 is
#   SCSI host 0 channel 0 (virtio_scsi)"; "tarvik: port 0 (\\.\scsi0:) is SCSI host 0
#   (virtio_scsi)" in the generation-4 model), which a rig has no use for: those lines are left
#   out of the guest's standard error.
# - tarvik.log of -a: how a drive refuses a MODE SELECT with SP set shows only when it is sent,
#   and the capture never writes. A captured drive that cannot save is refused by the simulator
#   with the field pointer on the SP bit ("Error in CDB: Byte #1, Bit #0 is in error."); QEMU's
#   disks give no field pointer, scsi_debug's point at CDB byte 4. Those lines, and only lines of
#   a field pointer, may differ: the differences are written to OUTDIR/SETUP-auto.rehearsal-
#   differences (as diff prints them, the real run's lines marked <), which check.sh compares
#   with the recording.
set -euo pipefail
out=$1 sim=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mdf_dir=$(cd "$(dirname "$0")" && pwd)/mdf
failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The lines of the channel map that tarvik on a Linux host writes to standard error.
channel_map='^tarvik: (channel [0-9]+ is SCSI host [0-9]+ channel [0-9]+|port [0-9]+ \(.*\) is SCSI host [0-9]+) \([^()]*\)$'
# A line of diff's output that is a field pointer line of a sense report.
field_pointer_line='^[<>] (Error in (CDB|Parameter List): Byte #[0-9]+(, Bit #[0-7])? is in error\.)$'

mkdir -p "$out/rehearsal"
for setup in g5 g4h0 g4h1; do
  if [ "$(cat "$out/$setup-capture.status")" != 0 ] || [ ! -s "$out/$setup-captured.json" ]; then
    fail "$setup capture: status $(cat "$out/$setup-capture.status"):"
    cat "$out/$setup-capture.stderr"
    continue
  fi
  for run in info modes report auto; do
    name=$setup-$run
    case $run in
      report) args=(-r) ;;
      auto) args=(-a -v) ;;
      *) args=() ;;
    esac
    work=$out/rehearsal/$name
    rm -rf "$work"
    mkdir -p "$work"
    cp "$mdf_dir"/*.mdf "$work/"
    cp "$out/$setup-captured.json" "$work/rig.json"
    status=0
    (cd "$work" && "$sim" --rig rig.json -- "${args[@]}" < "$out/$name.input" > stdout 2> stderr) || status=$?
    echo "$status" > "$work/status"
    grep -Ev "$channel_map" "$out/$name.stderr" > "$work/real-stderr" || true
    touch "$work/tarvik.log"
    parts=(stdout:"$out/$name.stdout" stderr:"$work/real-stderr" status:"$out/$name.status")
    if [ "$run" = auto ]; then
      diff "$out/$name.log" "$work/tarvik.log" > "$out/$name.rehearsal-differences" || true
      if grep -E '^[<>]' "$out/$name.rehearsal-differences" | grep -Evq "$field_pointer_line"; then
        parts+=(tarvik.log:"$out/$name.log")
      fi
    else
      parts+=(tarvik.log:"$out/$name.log")
    fi
    same=()
    differ=()
    for part in "${parts[@]}"; do
      if cmp -s "${part#*:}" "$work/${part%%:*}"; then same+=("${part%%:*}"); else differ+=("${part%%:*}:${part#*:}"); fi
    done
    if [ ${#differ[@]} -eq 0 ]; then
      note="channel map left out"
      [ "$run" != auto ] || note="$note; tarvik.log differs in $(grep -c '^>' "$out/$name.rehearsal-differences" || true) field pointer lines only"
      pass "$name rehearsed on the captured rig: ${same[*]}${same[*]:+ }equal to the real run ($note)"
    else
      fail "$name rehearsed on the captured rig, different from the real run: ${differ[*]%%:*} (rehearsal's lines marked >):"
      for part in "${differ[@]}"; do
        echo "--- ${part%%:*}"
        diff "${part#*:}" "$work/${part%%:*}" | head -40 || true
      done
    fi
  done
done

echo "$failures failed"
[ "$failures" -eq 0 ]
