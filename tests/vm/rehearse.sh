#!/usr/bin/env bash
# The rehearsal equals the real run: on the rig that tarvik-capture read in the machine
# (OUTDIR/SETUP-captured.json), tarvik-sim runs with the standard input, arguments and MDF files of
# the guest's choice 4, choice 1 on every disk and -r, and its standard output, standard error,
# tarvik.log and exit status must equal, byte for byte, those of tarvik on the real targets.
#   rehearse.sh OUTDIR SIM
# SIM is tarvik-sim. The rehearsal's own outputs stay in OUTDIR/rehearsal. Prints a line per
# check; the exit status is 1 when any failed.
#
# What cannot be equal, named here and nowhere else:
# - standard error: on the real host tarvik first prints its channel map ("tarvik: channel 0 is
#   SCSI host 0 channel 0 (virtio_scsi)"; "tarvik: port 0 (\\.\scsi0:) is SCSI host 0
#   (virtio_scsi)" in the generation-4 model),
#   which a rig has no use for: those lines are left out of the guest's standard error.
set -euo pipefail
out=$1 sim=$(cd "$(dirname "$2")" && pwd)/$(basename "$2")
mdf_dir=$(cd "$(dirname "$0")" && pwd)/mdf
failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# The lines of the channel map that tarvik on a Linux host writes to standard error.
channel_map='^tarvik: (channel [0-9]+ is SCSI host [0-9]+ channel [0-9]+|port [0-9]+ \(.*\) is SCSI host [0-9]+) \([^()]*\)$'

mkdir -p "$out/rehearsal"
for setup in g5 g4h0 g4h1; do
  if [ "$(cat "$out/$setup-capture.status")" != 0 ] || [ ! -s "$out/$setup-captured.json" ]; then
    fail "$setup capture: status $(cat "$out/$setup-capture.status"):"
    cat "$out/$setup-capture.stderr"
    continue
  fi
  for run in info modes report; do
    name=$setup-$run
    args=()
    [ "$run" != report ] || args=(-r)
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
    same=()
    differ=()
    for part in stdout:"$out/$name.stdout" stderr:"$work/real-stderr" tarvik.log:"$out/$name.log" \
                status:"$out/$name.status"; do
      if cmp -s "${part#*:}" "$work/${part%%:*}"; then same+=("${part%%:*}"); else differ+=("${part%%:*}"); fi
    done
    if [ ${#differ[@]} -eq 0 ]; then
      pass "$name rehearsed on the captured rig: ${same[*]} equal to the real run (channel map left out)"
    else
      fail "$name rehearsed on the captured rig: ${differ[*]} differ from the real run (rehearsal's lines marked >):"
      for part in "${differ[@]}"; do
        case $part in
          stdout) real=$out/$name.stdout ;;
          stderr) real=$work/real-stderr ;;
          tarvik.log) real=$out/$name.log ;;
          status) real=$out/$name.status ;;
        esac
        echo "--- $part"
        diff "$real" "$work/$part" | head -40 || true
      done
    fi
  done
done

echo "$failures failed"
[ "$failures" -eq 0 ]
