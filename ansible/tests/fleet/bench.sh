#!/usr/bin/env bash
# Times the example playbook (examples/fleet.yml) on fleets of simulated hosts, forks 2, and the
# programs that it runs, alone: per host one capture (facts), then for the rehearsal and again for
# the pass a plan (tarvik-capture --plan-json) and tarvik-sim -a - what the play spends beyond that
# is Ansible's own.
#
#   ansible/tests/fleet/bench.sh SOURCE_DIR BUILD_DIR [HOSTS...]     (default: 20 100; RUNS=3)
#
# With FIELDS (a JSON mapping, e.g. FIELDS='{"WCE": 0}') the rollout is by field name
# (tarvik_fields): the programs alone then also build the MDF files with tarvik-capture --set,
# for the rehearsal and for the pass.
set -euo pipefail
src=$(cd "$1" && pwd)
build=$(cd "$2" && pwd)
shift 2
sizes=("$@")
[ ${#sizes[@]} -gt 0 ] || sizes=(20 100)
runs=${RUNS:-3}
work=$(mktemp -d /tmp/tarvik-ansible-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
ansible-galaxy collection build "$src/ansible" --output-path "$work" >/dev/null
ansible-galaxy collection install "$work"/tarvik-scsi-*.tar.gz -p "$work/collections" >/dev/null 2>&1
export ANSIBLE_COLLECTIONS_PATH=$work/collections ANSIBLE_ROLES_PATH=$src/ansible/examples/roles
export ANSIBLE_LOCAL_TEMP=$work/tmp ANSIBLE_NOCOLOR=1 ANSIBLE_RETRY_FILES_ENABLED=0
export PATH=$build:$PATH

now() { date +%s.%N; }
echo "cores $(nproc), load $(cut -d' ' -f1-3 /proc/loadavg)"
for hosts in "${sizes[@]}"; do
  for run in $(seq "$runs"); do
    /usr/bin/python3 "$src/ansible/examples/make_fleet.py" "$src/examples/lab" "$work/fleet" "$hosts"
    start=$(now)
    /usr/bin/time -f '%U %S' -o "$work/cpu" ansible-playbook -i "$work/fleet/inventory.ini" -f 2 "$src/ansible/examples/fleet.yml" \
      -e "tarvik_mdf_dir=$work/fleet/mdf tarvik_rig_dir=$work/fleet/rigs" ${FIELDS:+-e "{\"tarvik_fields\": $FIELDS}"} \
      >"$work/play.out" 2>&1 ||
      { cat "$work/play.out"; exit 1; }
    play=$(awk "BEGIN { print $(now) - $start }")
    # The same programs on a fresh fleet, one after the other.
    /usr/bin/python3 "$src/ansible/examples/make_fleet.py" "$src/examples/lab" "$work/fleet" "$hosts"
    start=$(now)
    for rig in "$work"/fleet/hosts/*/rig.json; do
      dir=$(dirname "$rig")
      tarvik-capture --from-rig "$rig" --rig "$dir/captured.json" 2>/dev/null
      for pass in rehearsal apply; do
        mkdir "$dir/$pass"
        target=$rig
        if [ $pass = rehearsal ]; then cp "$dir/captured.json" "$dir/$pass/rig.json"; target=$dir/$pass/rig.json; fi
        if [ -n "${FIELDS:-}" ]; then
          mapfile -t set < <(/usr/bin/python3 -c 'import json, sys
for k, v in sorted(json.loads(sys.argv[1]).items()): print("--set"); print("%s=%s" % (k, int(v) if isinstance(v, bool) else v))' "$FIELDS")
          tarvik-capture --from-rig "$target" "${set[@]}" --mdf "$dir/$pass" 2>/dev/null
        else
          cp "$work"/fleet/mdf/*.mdf "$dir/$pass"
        fi
        tarvik-capture --from-rig "$target" --plan-json "$dir/$pass" >/dev/null 2>&1
        (cd "$dir/$pass" && tarvik-sim --rig "$target" -- -a >/dev/null)
      done
    done
    programs=$(awk "BEGIN { print $(now) - $start }")
    cpu=$(awk '{ print $1 + $2 }' "$work/cpu")
    printf 'hosts %d run %d: play %.1f s (processor %.1f s), programs alone %.2f s, load %s\n' "$hosts" "$run" "$play" \
      "$cpu" "$programs" "$(cut -d' ' -f1 /proc/loadavg)"
  done
done
