#!/usr/bin/env bash
# The collection on the faults people meet, without a fleet: the shared code's unit tests
# (tests/unit), then the modules and their action plugins run ad hoc on localhost against a
# stand-in tarvik-capture and missing files, each checked for a failed task that names the problem
# (never an exception) or, for a capture that could not read a device, for facts and a warning.
#
#   ansible/tests/units.sh SOURCE_DIR BUILD_DIR      (CTest's test "ansible_units")
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
work=$(mktemp -d /tmp/tarvik-units-XXXXXX)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/collections/ansible_collections/tarvik"
cp -r "$src/ansible" "$work/collections/ansible_collections/tarvik/scsi"

PYTHONPATH=$work/collections /usr/bin/python3 "$src/ansible/tests/unit/plugins/module_utils/test_tarvik.py"

export ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_NOCOLOR=1
export ANSIBLE_DEPRECATION_WARNINGS=0
export ANSIBLE_PYTHON_INTERPRETER=/usr/bin/python3 ANSIBLE_LOCALHOST_WARNING=0 ANSIBLE_INVENTORY_UNPARSED_WARNING=0
run() {  # module, its arguments[, ansible's options]: the task's result as JSON (ansible --tree), with "failed" set when ansible failed
  local status=0 options=("${@:3}")
  rm -rf "$work/tree"
  ansible localhost -c local -m "$1" -a "$2" ${options[@]+"${options[@]}"} --tree "$work/tree" >"$work/out" 2>&1 || status=$?
  /usr/bin/python3 -c 'import json, sys; r = json.load(open(sys.argv[1])); r["failed"] = sys.argv[2] != "0"; print(json.dumps(r))' \
    "$work/tree/localhost" $status || cat "$work/out"
}
expect() {  # name, result, Python condition on r
  /usr/bin/python3 -c 'import json, sys; r = json.loads(sys.argv[2]); sys.exit(0 if eval(sys.argv[3]) else 1)' "$@" ||
    { echo "units: $1: $2" >&2; exit 1; }
  echo "units: $1"
}

# A capture that reads one device and not another (its exit status 1 is a success with a warning),
# shows its write cache on, and plans nothing.
cat >"$work/capture" <<'CAPTURE'
#!/bin/sh
case " $* " in *" --plan-json "*) echo '{"disks": []}'; exit 0 ;; esac
case " $* " in *" --show-json "*)
  echo '{"devices": [{"adapter": 0, "channel": 0, "target": 0, "pages": [{"page": "08", "name": "caching", "fields": [{"name": "WCE", "current": 1}]}]}]}'
  exit 0 ;;
esac
while [ $# -gt 0 ]; do [ "$1" = --rig ] && rig=$2; shift; done
printf '%s\n' '{"driver": 4, "adapters": [{"devices": [{"channel": 0, "target": 0, "inquiry": {"vendor": "NORVIK", "product": "MV600FC"}}]}]}' >"$rig"
echo "tarvik-capture: [0:0:1] cannot be read: Error 2 in SCSI Inquiry" >&2
exit 1
CAPTURE
chmod +x "$work/capture"
r=$(run tarvik.scsi.tarvik_facts "tarvik_capture=$work/capture")
expect "tarvik_facts: a device that cannot be read is a warning; the fields by name" "$r" \
  '(not r.get("failed") and r["ansible_facts"]["tarvik_capture"]["rc"] == 1 and r["ansible_facts"]["tarvik_drives"][0]["mdf"]
    == "MV600FC .mdf" and r.get("warnings") == ["tarvik-capture: [0:0:1] cannot be read: Error 2 in SCSI Inquiry"]
    and r["ansible_facts"]["tarvik_drives"][0]["fields"] == {"caching": {"WCE": 1}})'

mkdir "$work/mdf" "$work/empty"
touch "$work/a-file"
printf '81 0a c0\n\377\n' >"$work/mdf/SV73A100.mdf"
r=$(run tarvik.scsi.tarvik_mode_pages "mdf_dir=$work/missing")
expect "tarvik_mode_pages: mdf_dir that does not exist" "$r" \
  'r["failed"] and r["msg"].startswith("mdf_dir %s: no such directory on the controller" % sys.argv[4]) and "remote_src" not in r["msg"]' "$work/missing"
r=$(run tarvik.scsi.tarvik_mode_pages "mdf_dir=$work/a-file")
expect "tarvik_mode_pages: mdf_dir that is a file" "$r" 'r["failed"] and r["msg"] == "mdf_dir %s: not a directory" % sys.argv[4]' "$work/a-file"
r=$(run tarvik.scsi.tarvik_mode_pages "mdf_dir=$work/mdf")
expect "tarvik_mode_pages: an MDF file that is not UTF-8" "$r" \
  'r["failed"] and r["msg"] == "MDF file %s/mdf/SV73A100.mdf is not text: byte 0xff at offset 9 is not UTF-8" % sys.argv[4]' "$work"
r=$(run tarvik.scsi.tarvik_mode_pages "mdf_dir=$work/empty rehearse=true rehearse_on=controller rig=$work/a-file tarvik_capture=$work/capture tarvik_sim=$work/no-sim")
expect "tarvik_mode_pages: tarvik_sim that does not exist, on the controller" "$r" \
  'r["failed"] and r["msg"] == "tarvik_sim %s/no-sim: no such program on the controller" % sys.argv[4]' "$work"

# Fields by name: a field that no table holds fails before anything is planned, naming it and the
# nearest names; fields with MDF files is refused.
lab=$src/examples/lab/rig.json
r=$(run tarvik.scsi.tarvik_mode_pages "fields={'WXE':0} rehearse=true rehearse_on=controller rig=$lab tarvik_capture=$build/tarvik-capture tarvik_sim=$build/tarvik-sim")
expect "tarvik_mode_pages: an unknown field" "$r" \
  '(r["failed"] and r["msg"].startswith("tarvik-capture could not set the fields, nothing written: tarvik-capture: --set WXE=0: no field \"WXE\"")
    and "caching.WCE" in r["msg"] and "plan" not in r)'
r=$(run tarvik.scsi.tarvik_mode_pages "fields={'WCE':0} mdf_dir=$work/empty")
expect "tarvik_mode_pages: fields with mdf_dir" "$r" 'r["failed"] and "mutually exclusive" in r["msg"]'
# The lab's drive that cannot save refuses its page, as with any MDF file. A failed task returns its
# message and the few values that say what failed; -v returns the rest (the plan, the output, the
# log, the MDF files built).
brief='set(r) <= {"failed", "msg", "rc", "cmd", "stderr", "stderr_lines", "changed", "would_change", "rehearsal", "failed_drives",
  "without_mdf", "mdf_messages", "details", "invocation"} and r["details"].startswith("with -v: ")'
for where in controller host; do
  r=$(run tarvik.scsi.tarvik_mode_pages "fields={'WCE':0} rehearse=true rehearse_on=$where rig=$lab tarvik_capture=$build/tarvik-capture tarvik_sim=$build/tarvik-sim" -v)
  expect "tarvik_mode_pages: write cache off on the lab, rehearsed on the $where, -v" "$r" \
    '(r["failed"] and "failing drives: [0:3] SEAGATE SX36B200LW" in r["msg"] and r["would_change"] and not r["changed"]
      and sorted(r["mdf_files"]) == ["AX9000-L.mdf", "NV2200FD.mdf", "NV4400FD.mdf", "SV73A100.mdf", "SX36B200.mdf"]
      and "SX36B200LW" in r["log"] and r["plan"]["disks"])'
  r=$(run tarvik.scsi.tarvik_mode_pages "fields={'WCE':0} rehearse=true rehearse_on=$where rig=$lab tarvik_capture=$build/tarvik-capture tarvik_sim=$build/tarvik-sim")
  expect "tarvik_mode_pages: the same failure in brief" "$r" \
    "r['failed'] and 'failing drives: [0:3] SEAGATE SX36B200LW' in r['msg'] and r['rc'] == 3 and $brief"
done
