#!/usr/bin/env python3
"""Makes a fleet of simulated hosts to try fleet.yml on (and to test and measure it): for each host
a small rig of its own, drawn from the drives of the lab (examples/lab/rig.json), an inventory on
the local connection, the lab's MDF files, and what each host's rollout is expected to do.

    make_fleet.py LAB_DIR OUT_DIR HOSTS [--faults]

LAB_DIR is examples/lab of the sources, or /usr/share/doc/tarvik/examples/lab.

Without --faults every host's rollout succeeds. With it, three hosts stand out at fixed places:
h05 has a disk whose model has no MDF file (no failure), h07 a drive that refuses a field of its
MDF page, h12 a drive that is not ready for its first command.
"""
import copy
import json
import os
import shutil
import sys

REFUSES, NO_MDF, NOT_READY = 'h07', 'h05', 'h12'

# A NORVIK disk whose every bit can change.
OPEN_DISK = {
    'inquiry': {'vendor': 'NORVIK', 'product': 'NV2200FD-S', 'revision': 'N1.4'},
    'block_descriptor': {'blocks': 4194304, 'block_length': 512},
    'mode_pages': ['81 0a c0 08 00 00 00 00 08 00 00 00',
                   '88 12 04 00 ff ff 00 00 ff ff ff ff 00 10 00 00 00 00 00 00',
                   '8a 0a 02 00 00 00 00 00 00 00 00 00'],
    'changeable_pages': ['81 0a ff ff ff ff ff ff ff ff ff ff',
                         '88 12 ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff ff',
                         '8a 0a ff ff ff ff ff ff ff ff ff ff'],
}


def lab_device(lab, channel, target):
    for device in lab['adapters'][0]['devices']:
        if device['channel'] == channel and device['target'] == target:
            return copy.deepcopy(device)
    raise KeyError((channel, target))


def main():
    if len(sys.argv) < 4:
        sys.exit(__doc__)
    lab_dir, out, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
    faults = '--faults' in sys.argv[4:]
    with open(os.path.join(lab_dir, 'rig.json')) as f:
        lab = json.load(f)
    # Drives whose rollout succeeds: two Seagate models (the second with a capacity change) and
    # a NORVIK disk whose every bit can change.
    good = [lab_device(lab, 0, 0), lab_device(lab, 0, 1), lab_device(lab, 0, 2), copy.deepcopy(OPEN_DISK)]
    refusing = lab_device(lab, 1, 0)      # NV2200FD: refuses byte 15 of page 0x08
    not_ready = lab_device(lab, 1, 1)     # NV4400FD: INQUIRY answered NOT READY
    unknown = lab_device(lab, 0, 0)
    unknown['inquiry']['product'] = 'ST336754LC'  # no ST336754.mdf among the lab's files

    if os.path.exists(out):
        shutil.rmtree(out)
    os.makedirs(os.path.join(out, 'mdf'))
    for name in os.listdir(lab_dir):
        if name.endswith('.mdf'):
            shutil.copy(os.path.join(lab_dir, name), os.path.join(out, 'mdf'))
    expected = {}
    lines = ['[fleet]']
    for index in range(1, count + 1):
        host = 'h%02d' % index
        # One to three disks, the models turning over from host to host.
        devices = [copy.deepcopy(good[(index + k) % len(good)]) for k in range(1 + index % 3)]
        failing = []
        if faults and host == REFUSES:
            devices.append(copy.deepcopy(refusing))
            failing.append(len(devices) - 1)
        if faults and host == NOT_READY:
            devices.append(copy.deepcopy(not_ready))
            failing.append(len(devices) - 1)
        if faults and host == NO_MDF:
            devices.append(copy.deepcopy(unknown))
        for target, device in enumerate(devices):
            device['channel'] = 0
            device['target'] = target
            device.pop('comment', None)
        rig = {'driver': 4, 'adapters': [{'kind': 'KR5200', 'channels': 1, 'targets': len(devices),
                                          'devices': devices}]}
        directory = os.path.join(out, 'hosts', host)
        os.makedirs(directory)
        with open(os.path.join(directory, 'rig.json'), 'w') as f:
            json.dump(rig, f, indent=1)
        expected[host] = {
            'products': [d['inquiry']['product'] for d in devices],
            'failing': ['[0:%d]' % t for t in failing],
            'without_mdf': ['[0:%d] ST336754.mdf' % t for t, d in enumerate(devices)
                            if d['inquiry']['product'] == 'ST336754LC'],
        }
        lines.append('%s tarvik_rig=%s' % (host, os.path.abspath(os.path.join(directory, 'rig.json'))))
    lines += ['', '[fleet:vars]', 'ansible_connection=local',
              'ansible_python_interpreter=%s' % sys.executable]
    with open(os.path.join(out, 'inventory.ini'), 'w') as f:
        f.write('\n'.join(lines) + '\n')
    with open(os.path.join(out, 'expected.json'), 'w') as f:
        json.dump(expected, f, indent=1)


if __name__ == '__main__':
    main()
