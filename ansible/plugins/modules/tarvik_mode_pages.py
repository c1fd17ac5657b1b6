#!/usr/bin/python
# -*- coding: utf-8 -*-
# Copyright: 2026 The Tarvik developers

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

DOCUMENTATION = r'''
---
module: tarvik_mode_pages
short_description: Set the SCSI mode pages of a host's disks from MDF files with tarvik
description:
  - Copies the MDF files of C(mdf_dir) on the controller into a scratch directory on the host
    and plans the pass there with C(tarvik-capture --plan-json) - for each disk, the bytes each
    page would change (by field name) and the refusals to expect.
  - In check mode it returns that plan and its diff, and runs C(tarvik -r), which reads every
    disk and writes nothing (no MODE SELECT is sent).
  - Otherwise it runs C(tarvik -a) in that directory, which writes the pages of every disk whose
    model has an MDF file, and returns what the utility printed and logged, per disk - the pages
    written, the refusals with their sense text, the other failures - with C(tarvik.log) itself
    and the exit status.
  - The task is changed only when some page (or the capacity) of a disk of the first adapter (the
    one the utility works on) would change, so that a second run reports nothing changed; a
    rehearsal on a fresh copy of its rig changes nothing. An MDF file with a line the utility cannot
    read fails the task before any drive is touched. It fails when the utility ends with exit status 3 (a command for a
    disk failed, or an MDF file had a format error), naming the failing drives.
  - A failed task returns its message with C(rc), C(cmd), C(stderr), C(changed), C(would_change),
    C(rehearsal), C(failed_drives), C(without_mdf) and C(mdf_messages) where it has them, and
    C(details) saying that the rest (the plan, the diff, the output, C(tarvik.log), C(disks)) comes
    with C(-v), so that the message is not buried in kilobytes of output per host.
  - With C(rehearse), C(tarvik-sim) runs the same pass on a captured rig (C(rig)) instead of the
    drives - on the host, or on the controller with C(rehearse_on=controller) - so that a whole
    fleet's rollout is rehearsed without touching a drive.
version_added: 4.3.0
author:
  - Tarvik developers (@tarvik)
options:
  mdf_dir:
    description:
      - The directory on the controller holding the MDF files (C(*.mdf)), one per drive model.
      - When the module runs without its action plugin and C(mdf_files) is not given, a directory
        on the host.
    type: path
  mdf_files:
    description:
      - The MDF files by name and text. The action plugin fills it in from C(mdf_dir); either may
        be given.
    type: dict
  fields:
    description:
      - The desired state by field name instead of MDF files - a mapping of field to value, such as
        C(WCE) to 0 (write cache off), with names as C(tarvik-capture --show) lists them; a name
        found in more than one page is qualified by the page (C(caching.WCE), C(0x08.WCE)).
      - On the host (or on the rig of a rehearsal) C(tarvik-capture --set) builds an MDF file per
        disk model from that model's own captured pages with the fields changed, every other byte
        as the drive reports it; the plan, the rehearsal and the pass then go on as with
        C(mdf_dir). The files are returned as C(mdf_files).
      - An unknown field, a value wider than the field, a field the drive cannot change, a page a
        model lacks, or drives of one model whose pages disagree fail the task before any drive is
        touched, with C(tarvik-capture)'s message naming field, model and drives.
    type: dict
  rehearse:
    description:
      - Run C(tarvik-sim) on C(rig) instead of C(tarvik) on the host's drives.
    type: bool
    default: false
  rig:
    description:
      - The rig to rehearse on (a rig written by C(tarvik-capture --rig), or by
        M(tarvik.scsi.tarvik_facts) with its option C(dest)), on the host
        or, with C(rehearse_on=controller), on the controller.
    type: path
  rehearse_on:
    description:
      - Where the rehearsal runs and C(rig) lies.
    type: str
    choices: [host, controller]
    default: host
  persist:
    description:
      - Let the rehearsal save into C(rig) itself, as drives keep what is saved, instead of into a
        fresh copy that is thrown away. For simulated hosts whose rig stands for their drives.
    type: bool
    default: false
  trace:
    description:
      - Append every SCSI command that reached a device to this file on the host (or on the
        controller for a rehearsal there), in C(tarvik-sim)'s trace format (C(TARVIK_TRACE), or
        C(tarvik-sim --trace)).
    type: path
  tarvik:
    description:
      - The C(tarvik) program, a path or a name looked up in C(PATH), C(/usr/bin) and
        C(/usr/local/bin).
    type: str
    default: tarvik
  tarvik_capture:
    description:
      - The C(tarvik-capture) program.
    type: str
    default: tarvik-capture
  tarvik_sim:
    description:
      - The C(tarvik-sim) program, for a rehearsal.
    type: str
    default: tarvik-sim
attributes:
  check_mode:
    description: Can run in check mode and return the changed status prediction without modifying the target.
    support: full
    details: The plan and C(tarvik -r); nothing is written to a drive or a rig.
  diff_mode:
    description: Will return details on what has changed (or possibly needs changing in check mode), when in diff mode.
    support: full
    details: Per disk, each byte that would change, with its field names, now and after.
  action:
    description: Indicates this has a corresponding action plugin so some parts of the options can be executed on the controller.
    support: full
notes:
  - Writing the drives' mode pages needs root (C(become)).
  - The rehearsal meets the refusals that the drives' answers to reading show; a drive that keeps
    a bit silently, or the field pointer of a refusal, only a real write reveals.
seealso:
  - module: tarvik.scsi.tarvik_facts
'''

EXAMPLES = r'''
- name: Write cache off on every disk, by field name
  tarvik.scsi.tarvik_mode_pages:
    fields:
      WCE: 0
  become: true

- name: What the rollout would change (with --check --diff)
  tarvik.scsi.tarvik_mode_pages:
    mdf_dir: mdf/
  check_mode: true
  become: true

- name: Rehearse each host's rollout on the controller, on its captured rig
  tarvik.scsi.tarvik_mode_pages:
    mdf_dir: mdf/
    rehearse: true
    rehearse_on: controller
    rig: "rigs/{{ inventory_hostname }}.json"

- name: Apply
  tarvik.scsi.tarvik_mode_pages:
    mdf_dir: mdf/
  become: true
'''

RETURN = r'''
plan:
  description: The plan of C(tarvik-capture --plan-json) before the pass.
  returned: success or failure of the pass
  type: dict
expected_refusals:
  description: The refusals that the plan expects, each with its drive.
  returned: success or failure of the pass
  type: list
  elements: dict
  sample: [{"command": "MODE SELECT", "page": "08", "reason": "...", "drive": "[0:1:0] NORVIK NV2200FD-S"}]
diff:
  description: Per disk whose pages would change, the bytes now and after, by field name.
  returned: success or failure of the pass
  type: list
  elements: dict
  sample:
    - before_header: "[0:0:0] NORVIK NV2200FD-S (now)"
      after_header: "[0:0:0] NORVIK NV2200FD-S (NV2200FD.mdf)"
      before: "page 08 (caching) byte 2 WCE: 14\n"
      after: "page 08 (caching) byte 2 WCE: 10\n"
would_change:
  description: Whether the pass changes (or, in check mode and in a rehearsal, would change) a page or
    the capacity of a disk of the first adapter, the one the utility works on. A rehearsal on a fresh
    copy of its rig reports C(changed) false whatever it would change.
  returned: when the pass ran
  type: bool
mdf_files:
  description: With C(fields), the MDF files that C(tarvik-capture --set) built, by name.
  returned: when fields is given
  type: dict
mdf_messages:
  description: The MDF reader's messages per disk (a line it cannot read, what it skipped); the task
    then fails before any drive is touched, since the pass would write the pages before the bad line
    and stop there.
  returned: when an MDF file cannot be read whole
  type: list
  elements: str
disks:
  description: Per disk, what the pass (C(-a), or C(-r) in check mode) did, from its output and log.
  returned: when the pass ran
  type: list
  elements: dict
  sample:
    - address: "[1:0]"
      channel: 1
      target: 0
      identification: "NORVIK NV2200FD-S N1.4NV7730X2"
      pages_read: 3
      mdf_missing: null
      capacity: null
      written: ["01", "0a"]
      refused:
        - page: "08"
          status: 2
          message: "Error 2 setting Mode Page 8"
          sense: ["Sense Key: 0x05 (i.e. ILLEGAL REQUEST).", "..."]
      errors: []
      mdf_errors: []
      failed: true
failed_drives:
  description: The drives on which a command failed, each with what failed.
  returned: when the pass ran
  type: list
  elements: str
without_mdf:
  description: The disks whose model has no MDF file (no failure), with the file looked for.
  returned: when the pass ran
  type: list
  elements: str
log:
  description: The C(tarvik.log) that the pass wrote.
  returned: when the pass ran
  type: str
stdout:
  description: The pass's standard output.
  returned: when the pass ran
  type: str
stderr:
  description: The pass's standard error.
  returned: when the pass ran
  type: str
capture_stderr:
  description: What C(tarvik-capture) wrote on standard error while planning.
  returned: success or failure of the pass
  type: str
rc:
  description: The exit status of the pass (0, or 3 when a command for a disk failed).
  returned: when the pass ran
  type: int
cmd:
  description: The pass's command line.
  returned: when the pass ran
  type: list
  elements: str
details:
  description: On a failed task run without C(-v), where the values left out are.
  returned: failure without -v
  type: str
  sample: "with -v: the plan, the output, tarvik.log and what each disk got"
rehearsal:
  description: Whether the pass ran on a rig with C(tarvik-sim).
  returned: when the pass ran
  type: bool
'''

from ansible.module_utils.basic import AnsibleModule
from ansible_collections.tarvik.scsi.plugins.module_utils.tarvik import (
    MDF_SOURCES, MODE_PAGES_SPEC, PROGRAM_DIRS, TarvikError, brief_failure, mode_pages, read_mdf_dir)


def main():
    module = AnsibleModule(
        argument_spec=MODE_PAGES_SPEC,
        required_one_of=[MDF_SOURCES],
        mutually_exclusive=[('fields', 'mdf_dir'), ('fields', 'mdf_files')],
        required_if=[('rehearse', True, ('rig',))],
        supports_check_mode=True,
    )
    params = dict(module.params)
    if params['mdf_files'] is None and params['fields'] is None:
        try:
            params['mdf_files'] = read_mdf_dir(params['mdf_dir'])
        except TarvikError as error:
            module.fail_json(msg=error.msg)
    programs = ['tarvik_capture', 'tarvik_sim' if params['rehearse'] else 'tarvik']
    for name in programs:
        params[name] = module.get_bin_path(params[name], required=True, opt_dirs=PROGRAM_DIRS)

    def runner(argv, cwd, env):
        return module.run_command(argv, cwd=cwd, environ_update=env)

    verbosity = getattr(module, '_verbosity', 0)
    try:
        result = mode_pages(params, module.check_mode, runner)
    except TarvikError as error:
        module.fail_json(msg=error.msg, **brief_failure(error.result, verbosity))
    if result.get('failed'):
        result.pop('failed')
        msg = result.pop('msg')
        module.fail_json(msg=msg, **brief_failure(result, verbosity))
    module.exit_json(**result)


if __name__ == '__main__':
    main()
