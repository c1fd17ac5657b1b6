#!/usr/bin/env bash
# The Ansible collection with Debian's ansible-core on a fleet of 20 simulated hosts on the local
# connection, each with a rig of its own (examples/make_fleet.py): the modules (facts, check mode
# and diff against the plan, no MODE SELECT in check mode, the pass, a second pass that changes
# nothing), then the example playbook - stopped in its serial rollout at the host whose drive
# refuses a page, and before any drive is touched when a rehearsal fails - and by field name (write
# cache off: check mode, the rollout, a second rollout that changes nothing).
#
#   ansible/tests/fleet/run.sh SOURCE_DIR BUILD_DIR      (CTest's test "ansible")
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
here=$src/ansible/tests/fleet
work=$(mktemp -d /tmp/tarvik-ansible-XXXXXX)
trap 'rm -rf "$work"' EXIT

# The collection as it is shipped: built, then installed from its tarball.
ansible-galaxy collection build "$src/ansible" --output-path "$work" >/dev/null
ansible-galaxy collection install "$work"/tarvik-scsi-*.tar.gz -p "$work/collections" >/dev/null 2>&1
export ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_ROLES_PATH=$src/ansible/examples/roles
export ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0 ANSIBLE_DEPRECATION_WARNINGS=0

fleet() {  # a fresh fleet of $2 hosts in $work/$1, and its copy as made in $work/$1.original
  /usr/bin/python3 "$src/ansible/examples/make_fleet.py" "$src/examples/lab" "$work/$1" "$2" --faults
  cp -r "$work/$1" "$work/$1.original"
}

echo "ansible: the modules on 20 hosts"
SECONDS=0
fleet modules 20
mkdir "$work/results"
# -v: a failed task returns the plan, the output and each disk's result too, which check_fleet.py reads.
for stage in check apply; do
  ansible-playbook -v -i "$work/modules/inventory.ini" -f 4 "$here/modules.yml" \
    -e "stage=$stage build=$build mdf=$work/modules/mdf results=$work/results" >"$work/$stage.out" 2>&1 ||
    { cat "$work/$stage.out"; exit 1; }
  # Check mode writes nothing: the rigs as they were made.
  [ $stage = apply ] ||
    /usr/bin/python3 "$here/check_fleet.py" changed-rigs "$work/modules" "$work/modules.original" >"$work/results/rigs-after-check.json"
done
/usr/bin/python3 "$here/check_fleet.py" modules "$work/modules" "$work/modules.original" "$work/results" "$build"

example() {  # the example playbook on the fleet $1, further arguments to ansible-playbook
  local name=$1
  shift
  status=0
  PATH=$build:$PATH ansible-playbook -i "$work/$name/inventory.ini" -f 4 "$src/ansible/examples/fleet.yml" \
    -e "tarvik_mdf_dir=$work/$name/mdf tarvik_rig_dir=$work/$name/rigs" "$@" >"$work/$name.out" 2>&1 || status=$?
}

echo "ansible: ${SECONDS} s"
SECONDS=0
echo "ansible: the example playbook, its serial rollout stopped at a failing host"
fleet serial 20
example serial -e tarvik_rehearsal_must_pass=false
/usr/bin/python3 "$here/check_fleet.py" serial "$work/serial" "$work/serial.original" "$work/serial.out" "$status" ||
  { cat "$work/serial.out"; exit 1; }

echo "ansible: ${SECONDS} s"
SECONDS=0
echo "ansible: the example playbook, stopped by a failed rehearsal"
fleet rehearsal 12
example rehearsal
/usr/bin/python3 "$here/check_fleet.py" rehearsal "$work/rehearsal" "$work/rehearsal.original" "$work/rehearsal.out" "$status" ||
  { cat "$work/rehearsal.out"; exit 1; }
echo "ansible: ${SECONDS} s"
SECONDS=0
echo "ansible: the example playbook by field name (write cache off), check mode, the rollout, a second one"
fleet fields 8
fields='{"tarvik_fields": {"WCE": 0}}'
example fields -e "$fields" --check --diff
[ "$status" = 0 ] || { cat "$work/fields.out"; exit 1; }
cp "$work/fields.out" "$work/fields-check.out"
[ "$(/usr/bin/python3 "$here/check_fleet.py" changed-rigs "$work/fields" "$work/fields.original")" = "[]" ] ||
  { echo "ansible: check mode by fields changed a rig"; exit 1; }
example fields -e "$fields"
cp "$work/fields.out" "$work/fields-apply.out"
example fields -e "$fields"
/usr/bin/python3 "$here/check_fleet.py" fields "$work/fields" "$work/fields.original" "$build" \
  "$work/fields-check.out" "$work/fields-apply.out" "$work/fields.out" || { cat "$work/fields-apply.out"; exit 1; }
echo "ansible: ${SECONDS} s"
echo "ansible: 4 passed, 0 failed"
