"""Checks what modules.yml and fleet.yml did on a simulated fleet (examples/make_fleet.py).

    check_fleet.py modules FLEET ORIGINAL RESULTS BUILD
    check_fleet.py serial FLEET ORIGINAL OUTPUT STATUS
    check_fleet.py rehearsal FLEET ORIGINAL OUTPUT STATUS
    check_fleet.py fields FLEET ORIGINAL BUILD CHECK_OUTPUT APPLY_OUTPUT AGAIN_OUTPUT

ORIGINAL is a copy of the fleet as it was made. Every fault found is printed; the exit status is
1 when there was one.
"""
import filecmp
import json
import os
import re
import subprocess
import sys
import tempfile

faults = []


def expect(condition, what):
    if not condition:
        faults.append(what)


def load(path):
    with open(path) as f:
        return json.load(f)


def run(argv):
    return subprocess.run(argv, stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True, check=False)


def trace_cdbs(path):
    if not os.path.exists(path):
        return []
    with open(path) as f:
        return [(json.loads(line)['cdb'][:2], json.loads(line)['status']) for line in f if line.strip()]


def diff_lines(plan):
    """What the diff of the plan must say, per disk: the lines before and after."""
    wanted = {}
    for disk in plan['disks']:
        before, after = [], []
        for page in disk['pages']:
            for change in page['changes']:
                what = 'page %s (%s) byte %d %s' % (page['page'], page['name'], change['byte'], change['fields'])
                before.append('%s: %s' % (what, change['current']))
                note = '' if change['forbidden'] == '00' else '  (bits %s not changeable)' % change['forbidden']
                after.append('%s: %s%s' % (what, change['new'], note))
        if disk['new_blocks'] is not None and disk['new_blocks'] != disk['blocks']:
            before.append('capacity: %s blocks' % disk['blocks'])
            after.append('capacity: %s blocks' % disk['new_blocks'])
        if before:
            wanted['[%d:%d:%d]' % (disk['adapter'], disk['channel'], disk['target'])] = (before, after)
    return wanted


def check_modules(fleet, original, results, build):
    expected = load(os.path.join(fleet, 'expected.json'))
    mdf = os.path.join(fleet, 'mdf')
    checked = load(os.path.join(results, 'check.json'))
    applied = load(os.path.join(results, 'apply.json'))
    rigs_after_check = load(os.path.join(results, 'rigs-after-check.json'))
    for host, want in sorted(expected.items()):
        rig = os.path.join(original, 'hosts', host, 'rig.json')
        # The facts: the drives of the rig, and the captured rig on the controller.
        facts = checked[host]['facts']
        expect([d['product'] for d in facts] == want['products'], '%s: facts products %s' % (host, facts))
        for target, drive in enumerate(facts):
            expect(drive['address'] == '[0:0:%d]' % target, '%s: address %s' % (host, drive['address']))
            expect(drive['capacity_bytes'] == drive['blocks'] * drive['block_length'], '%s: capacity' % host)
            for page in drive['pages']:
                mask = page['changeable_mask'].split()
                expect(page['changeable_bytes'] == [i for i in range(2, len(mask)) if mask[i] != '00'],
                       '%s: changeable bytes of page %s' % (host, page['page']))
            if drive['product'] == 'SV73A100LC':
                expect(drive['capacity_bytes'] == 17783112 * 512 and drive['vendor'] == 'SEAGATE'
                       and drive['revision'] == '0102', '%s: SV73A100LC identification %s' % (host, drive))
                pages = {p['page']: p for p in drive['pages']}
                expect(pages['08']['values'] == '88 12 14 00 ff ff 00 00 ff ff ff ff 80 20 00 00 00 00 00 00',
                       '%s: page 08 of the SV73A100LC %s' % (host, pages.get('08')))
            if drive['product'] == 'NV2200FD-S' and drive['revision'] == 'N1.4' and host != 'h07':
                pages = {p['page']: p for p in drive['pages']}
                expect(pages['01']['changeable_bytes'] == list(range(2, 12)), '%s: the open disk\'s page 01' % host)
        with tempfile.TemporaryDirectory() as scratch:
            captured = os.path.join(scratch, 'rig.json')
            run([os.path.join(build, 'tarvik-capture'), '--from-rig', rig, '--rig', captured])
            expect(filecmp.cmp(captured, os.path.join(results, 'rig-%s.json' % host), shallow=False),
                   '%s: the rig on the controller is not the capture' % host)
        plan = json.loads(run([os.path.join(build, 'tarvik-capture'), '--from-rig', rig, '--plan-json', mdf]).stdout)

        # Check mode: the plan, its diff, nothing written.
        check = checked[host]['check']
        expect(check['plan'] == plan, '%s: check mode plan differs from tarvik-capture --plan-json' % host)
        wanted = diff_lines(plan)
        expect(check['changed'] == bool(wanted), '%s: check mode changed=%s' % (host, check['changed']))
        got = {}
        for entry in check['diff']:
            got[entry['before_header'].split(' ')[0]] = (entry['before'].splitlines(), entry['after'].splitlines())
        expect(got == wanted, '%s: diff %s, plan says %s' % (host, got, wanted))
        expect(host not in rigs_after_check, '%s: check mode changed the rig' % host)
        cdbs = trace_cdbs(os.path.join(results, 'trace-check-%s' % host))
        expect(any(op == '1a' for op, status in cdbs), '%s: check mode sent no MODE SENSE' % host)
        expect(not any(op == '15' for op, status in cdbs), '%s: check mode sent MODE SELECT' % host)
        expect(check.get('failed', False) == (host == 'h12'), '%s: check mode failed=%s' % (host, check.get('failed')))

        # The pass: per disk what was written and refused; failure with the drives named.
        first, second = applied[host]['first'], applied[host]['second']
        failing = sorted(d.split(' ')[0] for d in first.get('failed_drives', []))
        expect(failing == want['failing'], '%s: failing drives %s, want %s' % (host, failing, want['failing']))
        expect(first.get('failed', False) == bool(want['failing']), '%s: failed=%s' % (host, first.get('failed')))
        expect(first['without_mdf'] == want['without_mdf'], '%s: without MDF %s' % (host, first['without_mdf']))
        expect(first['changed'], '%s: the first pass changed nothing' % host)
        cdbs = trace_cdbs(os.path.join(results, 'trace-apply-%s' % host))
        expect(any(op == '15' and status == 0 for op, status in cdbs), '%s: no MODE SELECT in the pass' % host)
        for disk in first['disks']:
            sent = [p['page'] for d in plan['disks'] if '[%d:%d]' % (d['channel'], d['target']) == disk['address']
                    for p in d['pages'] if p['sent']]
            refused = [r['page'] for r in disk['refused']]
            expect(disk['errors'] or sorted(disk['written'] + refused) == sorted(sent),
                   '%s %s: written %s refused %s, the plan sends %s' % (host, disk['address'], disk['written'], refused, sent))
        if host == 'h07':
            expect(first['rc'] == 3, 'h07: status %s' % first['rc'])
            refusal = first['disks'][2]['refused']
            expect(len(refusal) == 1 and refusal[0]['page'] == '08' and
                   refusal[0]['sense'][-2:] == ['ASC & ASCQ indicate INVALID FIELD IN PARAMETER LIST.',
                                                'Error in Parameter List: Byte #15, Bit #4 is in error.'],
                   'h07: the refusal %s' % refusal)
            expect('[0:2] NORVIK NV2200FD-S' in first['msg'], 'h07: message %s' % first['msg'])
        if host == 'h12':
            errors = first['disks'][1]['errors']
            expect(first['rc'] == 0 and errors and errors[0]['message'] == 'Error 2 in SCSI Inquiry.' and
                   'Sense Key: 0x02 (i.e. NOT READY).' in errors[0]['sense'], 'h12: %s' % first['disks'])
        if not want['failing']:
            expect(not second['changed'] and not second.get('failed'), '%s: the second pass: changed=%s failed=%s' %
                   (host, second['changed'], second.get('failed')))
            expect(second['diff'] == [], '%s: the second plan still changes %s' % (host, second['diff']))


def changed_hosts(fleet, original):
    expected = load(os.path.join(fleet, 'expected.json'))
    return [host for host in sorted(expected) if not filecmp.cmp(
        os.path.join(fleet, 'hosts', host, 'rig.json'), os.path.join(original, 'hosts', host, 'rig.json'), shallow=False)]


def check_serial(fleet, original, output, status):
    # Batches of 1, then 10 % of the hosts (2 of 20 or 24): h01 | h02 h03 | h04 h05 | h06 h07, where
    # h07 fails.
    hosts = sorted(load(os.path.join(fleet, 'expected.json')))
    with open(output) as f:
        text = f.read()
    expect(status == 2, 'serial: status %d' % status)
    changed = changed_hosts(fleet, original)
    expect(changed == ['h%02d' % i for i in range(1, 8)], 'serial: rigs changed %s' % changed)
    expect('"Stopped at h07: tarvik-sim -a ended with status 3; failing drives: [0:2] NORVIK NV2200FD-S' in text,
           'serial: no stop at h07')
    expect('"Applied: h01 h02 h03 h04 h05 h06"' in text, 'serial: applied hosts')
    expect('"Not reached: %s"' % ' '.join(hosts[7:]) in text, 'serial: hosts not reached')
    expect('PLAY [Summary of the fleet]' not in text, 'serial: the play went on after the failure')


def check_rehearsal(fleet, original, output, status):
    with open(output) as f:
        text = f.read()
    expect(status == 2, 'rehearsal: status %d' % status)
    expect(changed_hosts(fleet, original) == [], 'rehearsal: a rig changed')
    expect(re.search(r'fatal: \[h07\]: FAILED!.*"msg": "tarvik-sim -a ended with status 3; failing drives: \[0:2\]', text)
           is not None, 'rehearsal: h07 not named')
    expect('PLAY [Apply in batches, a canary host first]' not in text, 'rehearsal: the rollout went on')


def current_fields(build, rig):
    """{(address, page, field): current value} of a rig, by tarvik-capture --show-json."""
    done = run([os.path.join(build, 'tarvik-capture'), '--from-rig', rig, '--show-json'])
    values = {}
    for device in json.loads(done.stdout)['devices']:
        address = '[%d:%d:%d]' % (device['adapter'], device['channel'], device['target'])
        for page in device['pages']:
            for field in page['fields']:
                values[(address, page['name'], field['name'])] = field['current']
    return values


def recap(text):
    return dict((m.group(1), (int(m.group(2)), int(m.group(3))))
                for m in re.finditer(r'^(h\d+)\s+: ok=\d+\s+changed=(\d+)\s+unreachable=\d+\s+failed=(\d+)', text, re.M))


def check_fields(fleet, original, build, check_output, apply_output, again_output):
    """The example playbook with tarvik_fields {WCE: 0}: check mode shows WCE and writes nothing, the
    rollout leaves WCE 0 on every disk with a caching page and every other field as it was, and a
    second rollout changes nothing."""
    hosts = sorted(load(os.path.join(fleet, 'expected.json')))
    with open(check_output) as f:
        check = f.read()
    expect('byte 2 WCE: 14' in check and 'byte 2 WCE: 10' in check, 'fields: check mode does not show WCE')
    with open(apply_output) as f:
        applied = recap(f.read())
    with open(again_output) as f:
        again = recap(f.read())
    for host in hosts:
        expect(applied.get(host, (0, 1))[1] == 0, 'fields: %s failed' % host)
        expect(again.get(host) is not None and again[host] == (0, 0), 'fields: %s the second rollout: %s' %
               (host, again.get(host)))
        before = current_fields(build, os.path.join(original, 'hosts', host, 'rig.json'))
        after = current_fields(build, os.path.join(fleet, 'hosts', host, 'rig.json'))
        for key, value in sorted(before.items()):
            if key[1:] == ('caching', 'WCE'):
                expect(after.get(key) == 0, 'fields: %s %s WCE is %s' % (host, key[0], after.get(key)))
            else:
                expect(after.get(key) == value, 'fields: %s %s %s %s: %s, was %s' % (host, key[0], key[1], key[2],
                                                                                     after.get(key), value))
        expect(any(k[1:] == ('caching', 'WCE') and v == 1 for k, v in before.items()),
               'fields: %s had no write cache on to turn off' % host)


def main():
    what = sys.argv[1]
    if what == 'changed-rigs':
        print(json.dumps(changed_hosts(sys.argv[2], sys.argv[3])))
        return
    if what == 'modules':
        check_modules(*sys.argv[2:6])
    elif what == 'fields':
        check_fields(*sys.argv[2:8])
    elif what == 'serial':
        check_serial(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    else:
        check_rehearsal(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
    for fault in faults:
        print('check_fleet: ' + fault)
    print('check_fleet %s: %d faults' % (what, len(faults)))
    sys.exit(1 if faults else 0)


if __name__ == '__main__':
    main()
