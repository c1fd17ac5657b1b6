#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The Tarvik developers

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r'''
---
module: tarvik_facts
short_description: The SCSI drives of a host, read by tarvik-capture, as facts
description:
  - Runs C(tarvik-capture --rig) on the host, which reads every device that C(tarvik) reaches with
    INQUIRY and MODE SENSE only (never MODE SELECT), and returns its drives as the fact
    C(tarvik_drives) - address, vendor, product, revision, capacity, the mode pages they hold with
    the values in effect and the bytes that can change, and the current value of every field of the
    common pages by name (C(fields), as C(tarvik-capture --show-json) names them).
  - With C(dest), the captured rig is written on the controller as well, to rehearse the host's
    rollout there with M(tarvik.scsi.tarvik_mode_pages) and option C(rig) of M(tarvik.scsi.tarvik_mode_pages).
  - Reading the host's SCSI generic devices needs root (C(become)).
version_added: 4.3.0
author:
  - Tarvik developers (@tarvik)
options:
  tarvik_capture:
    description:
      - The C(tarvik-capture) program on the host, a path or a name looked up in C(PATH), C(/usr/bin)
        and C(/usr/local/bin).
    type: str
    default: tarvik-capture
  from_rig:
    description:
      - Read the simulated drives of this rig file on the host (C(tarvik-capture --from-rig))
        instead of the host's own devices.
    type: path
  dest:
    description:
      - Write the captured rig to this file on the controller (the action plugin does it; the
        directory must exist).
    type: path
  return_rig:
    description:
      - Return the captured rig's text as C(rig). Set by the action plugin when C(dest) is given.
    type: bool
    default: false
attributes:
  check_mode:
    description: Can run in check mode and return the changed status prediction without modifying the target.
    support: full
    details: The capture only reads; it runs in check mode too.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check mode), when in diff mode.
    support: none
  facts:
    description: Action returns an C(ansible_facts) dictionary that will update existing host facts.
    support: full
  action:
    description: Indicates this has a corresponding action plugin so some parts of the options can be executed on the controller.
    support: full
notes:
  - The environment of C(tarvik) applies (C(TARVIK_SCSI_HOSTS), C(TARVIK_LINUX_DRIVER)); give it
    with the task's C(environment) keyword.
seealso:
  - module: tarvik.scsi.tarvik_mode_pages
'''

EXAMPLES = r'''
- name: Read the drives of every host, and keep each host's rig on the controller
  tarvik.scsi.tarvik_facts:
    dest: "rigs/{{ inventory_hostname }}.json"
  become: true

- name: Name the disks that hold page 0x1C
  ansible.builtin.debug:
    msg: "{{ ansible_facts.tarvik_drives | selectattr('pages', 'search', \"'page': '1c'\") | map(attribute='address') }}"

- name: Name the disks whose write cache is on
  ansible.builtin.debug:
    msg: "{{ ansible_facts.tarvik_drives | selectattr('fields.caching.WCE', 'defined')
             | selectattr('fields.caching.WCE', 'eq', 1) | map(attribute='address') }}"

- name: Read the drives of a simulated rig
  tarvik.scsi.tarvik_facts:
    from_rig: /var/tmp/lab.json
'''

RETURN = r'''
ansible_facts:
  description: The facts.
  returned: success
  type: complex
  contains:
    tarvik_drives:
      description: Every device read, in the order of the capture.
      type: list
      elements: dict
      sample:
        - address: "[0:1:0]"
          adapter: 0
          channel: 1
          target: 0
          peripheral: 0
          vendor: NORVIK
          product: NV2200FD-S
          revision: N1.4
          mdf: NV2200FD.mdf
          blocks: 4194304
          block_length: 512
          capacity_bytes: 2147483648
          can_save: true
          not_ready_faults: 0
          pages:
            - page: "01"
              length: 10
              values: "81 0a c0 08 00 00 00 00 08 00 00 00"
              changeable_bytes: [2, 3, 8]
              changeable_mask: "01 0a ff ff 00 00 00 00 ff 00 00 00"
          fields:
            read-write error recovery: {"AWRE": 1, "ARRE": 1, "read retry count": 8}
            caching: {"WCE": 1, "RCD": 0}
    tarvik_capture:
      description: The capture itself - its exit status (0, or 1 when a device could not be read, in
        which case the task succeeds with the facts of the others and a warning naming it) and the
        devices that could not be read.
      type: dict
      sample: {"rc": 0, "errors": []}
rig:
  description: The captured rig (JSON text), when C(return_rig) is set.
  returned: when return_rig is true
  type: str
stderr:
  description: What C(tarvik-capture) wrote on standard error (a line per device).
  returned: success
  type: str
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarvik.scsi.plugins.module_utils.tarvik import (
    TarvikError, capture, drive_facts)

SEARCH_DIRS = ['/usr/bin', '/usr/local/bin', '/usr/sbin']


def main():
    module = AnsibleModule(
        argument_spec=dict(
            tarvik_capture=dict(type='str', default='tarvik-capture'),
            from_rig=dict(type='path'),
            dest=dict(type='path'),
            return_rig=dict(type='bool', default=False),
        ),
        supports_check_mode=True,
    )
    program = module.get_bin_path(module.params['tarvik_capture'], required=True, opt_dirs=SEARCH_DIRS)

    def runner(argv, cwd, env):
        return module.run_command(argv, cwd=cwd, environ_update=env)

    try:
        rig, text, rc, err, fields = capture(runner, program, module.params['from_rig'])
    except TarvikError as error:
        module.fail_json(msg=error.msg, **error.result)
    errors = [line for line in err.splitlines() if 'cannot be read' in line]
    # Devices that cannot be read leave the rest of the capture good: the facts of the others are
    # returned, with a warning naming them. (A top-level rc other than 0 would fail the task.)
    for line in errors:
        module.warn(line)
    drives = drive_facts(rig)
    for drive in drives:
        drive['fields'] = fields.get(drive['address'], {})
    result = dict(
        changed=False,
        stderr=err,
        ansible_facts=dict(
            tarvik_drives=drives,
            tarvik_capture=dict(rc=rc, errors=errors),
        ),
    )
    if module.params['return_rig']:
        result['rig'] = text
    module.exit_json(**result)


if __name__ == '__main__':
    main()
