#!/usr/bin/env bash
# The virtual-machine test: boots the test machine with PROGRAM as the guest's tarvik and CAPTURE
# as its tarvik-capture, runs the guest job tarvik.sh, rehearses the guest's runs with SIM
# (tarvik-sim) on the rigs captured in the machine (rehearse.sh), and checks the outputs (check.sh)
# against the targets' own replies and the recordings in tests/vm/expected. CAPTURE and SIM default
# to tarvik-capture and tarvik-sim beside PROGRAM. OUTDIR (default: a temporary directory) keeps
# what the machine wrote. TARVIK_UPDATE_VM=1 records the outputs instead of comparing them.
#   vm_test.sh PROGRAM [OUTDIR [CAPTURE SIM]]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
program=$1
out=${2:-}
capture=${3:-$(dirname "$program")/tarvik-capture}
sim=${4:-$(dirname "$program")/tarvik-sim}
if [ -z "$out" ]; then
  out=$(mktemp -d)
  trap 'rm -rf "$out"' EXIT
fi
TARVIK_VM_PROGRAMS=$capture "$here/run.sh" "$program" tarvik "$out" "$here"/mdf/*.mdf
echo "guest: $(grep -h '^VM:' "$out/console.log" | tr '\n' ';')"
status=0
# The rehearsal first: the differences it names are among the outputs that check.sh compares.
"$here/rehearse.sh" "$out" "$sim" || status=1
"$here/check.sh" "$out" "$here/expected" || status=1
exit $status
