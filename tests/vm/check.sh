#!/usr/bin/env bash
# Checks what the guest job tarvik.sh wrote (OUTDIR) against what the targets reported on their
# own in the same machine, tarvik-capture --show against sdparm's decoding of the same pages, and
# against the recorded outputs of EXPECTED byte for byte.
#   check.sh OUTDIR EXPECTED
# With TARVIK_UPDATE_VM=1 the outputs are recorded into EXPECTED instead (review them before
# committing). Prints a line per check; the exit status is 1 when any failed.
set -euo pipefail
out=$1 expected=$2
here=$(cd "$(dirname "$0")" && pwd)
mdf_dir=$here/mdf
failures=0
pass() { echo "PASS $*"; }
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

[ "$(cat "$out/job.status")" = 0 ] || fail "guest job status $(cat "$out/job.status")"

# The devices of a setup: "channel target H:C:T:L" as the utility numbers them (g5: channels are
# the (host, channel) pairs in ascending order; g4hN: host N is port 0, its channels and targets).
devices() {
  case $1 in
    g5) sort -t' ' -k2,2V "$out/targets" |
        awk '{ split($2, a, ":"); k = a[1] ":" a[2]; if (!(k in ch)) ch[k] = n++; print ch[k], a[3], $2 }' ;;
    g4h*) awk -v h="${1#g4h}" '{ split($2, a, ":"); if (a[1] == h) print a[2], a[3], $2 }' "$out/targets" ;;
  esac
}
# identity H:C:T:L: vendor, product and revision as sysfs shows them, 28 characters.
identity() { awk -v a="$1" '$2 == a { split($0, f, "|"); printf "%s%s%s", f[2], f[3], f[4] }' "$out/targets"; }
key() { echo "${1%:*}" | tr : -; }
# listing H:C:T:L: the mode page listing of choice 1 as it must read for the mode data that
# sg_modes got from the target: the block descriptor, then each page with its PS bit cleared.
listing() {
  tr -s ' \n' '\n\n' < "$out/modes-$(key "$1")" | grep . | awk '
    function hex(s) { return index("0123456789abcdef", substr(s, 1, 1)) * 16 + index("0123456789abcdef", substr(s, 2, 1)) - 17 }
    { b[NR - 1] = $1 }
    END {
      n = hex(b[0]); printf "Block Descriptor: \n"
      for (i = 4; i < 12; i++) printf "%s ", b[i]
      printf "\nMode Pages: \n"
      for (o = 12; o < n; o += l + 2) {
        printf "%02x ", hex(b[o]) % 128; l = hex(b[o + 1])
        for (i = o + 1; i <= o + l + 1; i++) printf "%s ", b[i]
        printf "\n"
      }
    }'
}

# selects H:C:T:L: the MODE SELECT(6) commands that the automatic pass must send to the device,
# "cdb|parameter list": each page of its model's MDF file after the header of the mode data that
# sg_modes got and the file's block descriptor (or the device's own when the file has none).
selects() {
  local product mdf bytes header descriptor page
  product=$(awk -v a="$1" '$2 == a { split($0, f, "|"); print substr(f[3], 1, 8) }' "$out/targets")
  mdf=$mdf_dir/$product.mdf
  [ -f "$mdf" ] || return 0
  read -r -a bytes <<< "$(tr -s ' \n' '  ' < "$out/modes-$(key "$1")")"
  header="00 ${bytes[1]} ${bytes[2]} ${bytes[3]}"
  descriptor="${bytes[*]:4:8}"
  while read -r line; do
    if [[ $line == *:* ]]; then descriptor=${line//:/ }; continue; fi
    read -r -a page <<< "$line"
    page[0]=$(printf %02x $((0x${page[0]} & 0x3f)))
    read -r -a list <<< "$header $descriptor ${page[*]}"
    printf '15 11 00 00 %02x 00|%s\n' "${#list[@]}" "${list[*]}"
  done < "$mdf"
}
# sent SETUP-RUN C T: the MODE SELECT commands that the trace shows at channel C, target T.
sent() {
  sed -n "s/.*\"channel\":$2,\"target\":$3,\"cdb\":\"\(15 [^\"]*\)\",\"data_out\":\"\([^\"]*\)\".*/\1|\2/p" "$out/$1.trace"
}

for setup in g5 g4h0 g4h1; do
  # Choice 4: each device with the identity of sysfs; a Seagate whose VPD page 0xC0 sg_inq finds
  # refused gives the error lines and its sense report instead.
  while read -r c t addr; do
    id=$(identity "$addr")
    if [[ $id == SEAGAT* ]] && ! grep -q '^status 0$' "$out/vpdc0-$(key "$addr")"; then
      if grep -qF "ch $c, dv $t: Error 2 getting SCSI Inquiry" "$out/$setup-info.log" &&
         ! grep -qF "[$c:$t]:" "$out/$setup-info.stdout"; then
        pass "$setup choice 4 [$c:$t] ($addr): VPD page 0xC0 refused, reported"
      else
        fail "$setup choice 4 [$c:$t] ($addr): no error lines for the refused VPD page 0xC0"
      fi
    elif grep -qF "[$c:$t]: $id" "$out/$setup-info.stdout"; then
      pass "$setup choice 4 [$c:$t] ($addr): $id"
    else
      fail "$setup choice 4 [$c:$t] ($addr): no line with \"$id\""
    fi
  done < <(devices $setup)
  refusals=$(grep -c 'Error getting SCSI Inquiry information' "$out/$setup-info.stdout" || true)
  pauses=$( (grep -o "Hit <ENTER>  to proceed" "$out/$setup-info.stdout" || true) | wc -l)
  if [ "$pauses" -eq $((refusals + 1)) ] && grep -q 'Sense Key: 0x05 (i.e. ILLEGAL REQUEST)' "$out/$setup-info.log"; then
    pass "$setup choice 4: a pause and a sense report for each of the $refusals refusals"
  else
    fail "$setup choice 4: $pauses pauses for $refusals refusals, or no sense report"
  fi

  # Choice 1: the listings equal, byte for byte, the mode data of sg_modes -6 -a.
  if diff <(devices $setup | while read -r c t addr; do listing "$addr"; done) \
          <(grep -v '^tarvik: ' "$out/$setup-modes.stderr") > "$out/$setup-modes.diff"; then
    pass "$setup choice 1: every listing equals the mode data of sg_modes ($(devices $setup | wc -l) devices)"
  else
    fail "$setup choice 1: listings differ from sg_modes (tarvik's lines marked >):"
    cat "$out/$setup-modes.diff"
  fi

  # The automatic pass: each device got exactly the MODE SELECT commands of its MDF file, each
  # refusal is logged with a sense report; the report-only pass sent none.
  while read -r c t addr; do
    want=$(selects "$addr")
    got=$(sent "$setup-auto" "$c" "$t")
    if [ "$want" = "$got" ]; then
      pass "$setup -a [$c:$t] ($addr): $(echo -n "$got" | grep -c .) MODE SELECT commands as its MDF file asks"
    else
      fail "$setup -a [$c:$t] ($addr): MODE SELECT commands differ: wanted"$'\n'"$want"$'\n'"sent"$'\n'"$got"
    fi
  done < <(devices $setup)
  refused=$(grep -c '"cdb":"15 .*"status":2' "$out/$setup-auto.trace" || true)
  reports=$(grep -A2 'Error 2 setting Mode Page' "$out/$setup-auto.log" | grep -c '^Sense Key: 0x05' || true)
  if [ "$refused" -gt 0 ] && [ "$reports" -eq "$refused" ]; then
    pass "$setup -a: each of the $refused refused MODE SELECT commands logged with its sense"
  else
    fail "$setup -a: $refused MODE SELECT commands refused, $reports logged with ILLEGAL REQUEST"
  fi
  if grep -q '"cdb":"15' "$out/$setup-report.trace"; then
    fail "$setup -r: MODE SELECT sent"
  else
    pass "$setup -r: no MODE SELECT sent"
  fi
done

# The sense data in the log of the generation-5 automatic pass is the targets' own: each refused
# MODE SELECT, sent again with sg_raw (replay-H-C-T-N), got sense data whose key, ASC, ASCQ and
# field pointer the log reports for the same command.
# sense_lines REPLAY: the lines of the sense report for the raw sense bytes that sg_raw printed,
# without the message text (the ASC table's own tests check that).
sense_lines() {
  awk '/Raw sense data/ { on = 1; next } on && NF == 0 { on = 0 } on { for (i = 1; i <= NF; i++) b[n++] = $i }
    function hex(s) { return index("0123456789abcdef", substr(s, 1, 1)) * 16 + index("0123456789abcdef", substr(s, 2, 1)) - 17 }
    END {
      key = hex(b[2]) % 16
      printf "Sense Key: 0x%02x\nAdditional Sense Code (ASC): 0x%s \nASC Qualifier (ASCQ): 0x%s \n", key, b[12], b[13]
      f = hex(b[15])
      if (key == 5 && f >= 128) {
        printf "%s", (f % 128 >= 64) ? "Error in CDB: " : "Error in Parameter List: "
        printf "Byte #%d", hex(b[16]) * 256 + hex(b[17])
        if (f % 16 >= 8) printf ", Bit #%d is in error.\n", f % 8; else printf " is in error.\n"
      }
    }' "$1"
}
while read -r c t addr; do
  i=0
  while read -r _; do
    i=$((i + 1))
    replay=$out/replay-$(key "$addr")-$i
    # The log's report after the N-th error line of this device, message line left out.
    logged=$(awk -v line="[$c:$t]: Error 2 setting Mode Page" -v n="$i" '
      index($0, line) == 1 { if (++seen == n) { on = 1; next } }
      on && /^Sense Key:/ { sub(/ \(i\.e\. .*/, ""); print; next }
      on && /^(Additional Sense Code|ASC Qualifier|Error in )/ { print; next }
      on && /^ASC & ASCQ/ { next }
      on && NF > 0 { exit }' "$out/g5-auto.log")
    if [ -e "$replay" ] && [ "$logged" = "$(sense_lines "$replay")" ]; then
      pass "g5 -a [$c:$t] ($addr) MODE SELECT $i: the log reports the sense data that sg_raw got"
    else
      fail "g5 -a [$c:$t] ($addr) MODE SELECT $i: logged"$'\n'"$logged"$'\n'"sg_raw got"$'\n'"$(sense_lines "$replay" 2>&1)"
    fi
  done < <(sent g5-auto "$c" "$t")
done < <(devices g5)

# A disk that changes under the utility: the unit attention reported with its sense data, the next
# MODE SENSE read again, the removed disk a failed command with a log line, and the session ended
# by its q with status 0.
statuses=$(sed 's/.*"status":\([a-z0-9]*\).*/\1/' "$out/g5-changes.trace" | tr '\n' ' ')
if [ "$statuses" = "0 2 0 null " ] &&
   grep -A2 '^\[1:0\]: Error 2 getting Mode Page 3f' "$out/g5-changes.log" | grep -q '^Sense Key: 0x06 (i.e. UNIT ATTENTION)' &&
   grep -q '^\[1:2\]: Error [0-9]* getting Mode Page 3f' "$out/g5-changes.log" &&
   [ "$(cat "$out/g5-changes.status")" = 0 ]; then
  pass "g5 changes: unit attention reported, read again, removed disk logged, session ended"
else
  fail "g5 changes: trace statuses $statuses, exit status $(cat "$out/g5-changes.status"), log:"
  cat "$out/g5-changes.log"
fi

# tarvik-capture --show and --show-json against sdparm on the same targets, field by field where
# both place a field at the same page, byte, bit and width (show_check.py: its lines, and its
# failures counted here).
if [ "$(cat "$out/g5-show.status" 2>/dev/null)" = $'json 0\ntxt 0' ]; then
  pass "g5 --show-json and --show: status 0"
else
  fail "g5 --show-json and --show: status $(tr '\n' ' ' < "$out/g5-show.status" 2>/dev/null):"
  cat "$out/g5-show.stderr" 2>/dev/null || true
fi
show_output=$(python3 "$here/show_check.py" "$out" 2>&1) || true
grep -v '^show: [0-9]* failed$' <<< "$show_output" || true
show_failures=$(sed -n 's/^show: \([0-9]*\) failed$/\1/p' <<< "$show_output")
if [[ $show_failures =~ ^[0-9]+$ ]]; then
  failures=$((failures + show_failures))
else
  fail "show_check.py ended without counting its failures"
fi

# The recorded outputs, byte for byte.
files=(targets)
for f in "$out"/modes-*-*-? "$out"/vpdc0-* "$out"/sense240-* "$out"/replay-* "$out"/g5-* "$out"/g4h*-*; do
  if [[ -e $f && $f != *.diff ]]; then files+=("${f##*/}"); fi
done
if [ "${TARVIK_UPDATE_VM:-}" = 1 ]; then
  rm -rf "$expected"
  mkdir -p "$expected"
  for f in "${files[@]}"; do cp "$out/$f" "$expected/$f"; done
  echo "recorded ${#files[@]} files in $expected"
else
  for f in "${files[@]}"; do
    if cmp -s "$out/$f" "$expected/$f"; then pass "$f as recorded"; else
      fail "$f differs from the recording:"
      diff "$expected/$f" "$out/$f" | head -40 || true
    fi
  done
  for f in "$expected"/*; do
    [ -e "$out/${f##*/}" ] || fail "${f##*/} recorded but not written"
  done
fi

echo "$failures failed"
[ "$failures" -eq 0 ]
