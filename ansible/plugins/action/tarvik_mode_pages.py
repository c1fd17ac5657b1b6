# -*- coding: utf-8 -*-
# Copyright: 2026 The Tarvik developers
"""The action of tarvik_mode_pages: reads the MDF files on the controller and hands them to the
module on the host; a rehearsal on the controller runs there, without the host."""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import os
import shutil
import subprocess

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase
from ansible.utils.display import Display
from ansible_collections.tarvik.scsi.plugins.module_utils.tarvik import (
    MDF_SOURCES, MODE_PAGES_SPEC, PROGRAM_DIRS, TarvikError, brief_failure, mode_pages, read_mdf_dir)


def find_program(option, name):
    if os.path.isabs(name):
        found = name if os.path.isfile(name) and os.access(name, os.X_OK) else None
    else:
        found = shutil.which(name) or shutil.which(name, path=os.pathsep.join(PROGRAM_DIRS))
    if found is None:
        raise AnsibleActionFail('%s %s: no such program on the controller' % (option, name))
    return found


def run_here(argv, cwd, env):
    environment = dict(os.environ)
    environment.update(env)
    try:
        done = subprocess.run(argv, cwd=cwd, env=environment, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              universal_newlines=True, check=False)
    except OSError as error:
        raise TarvikError('%s cannot be run on the controller: %s' % (argv[0], error.strerror), cmd=argv)
    return done.returncode, done.stdout, done.stderr


class ActionModule(ActionBase):

    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        validation, args = self.validate_argument_spec(
            argument_spec=MODE_PAGES_SPEC, required_one_of=[MDF_SOURCES],
            mutually_exclusive=[('fields', 'mdf_dir'), ('fields', 'mdf_files')],
            required_if=[('rehearse', True, ('rig',))])
        module_args = dict(self._task.args)
        if args['mdf_files'] is None and args['fields'] is None:
            try:
                directory = self._find_needle('files', args['mdf_dir'])
            except Exception:  # Ansible's own message speaks of options this action does not have
                raise AnsibleActionFail('mdf_dir %s: no such directory on the controller (nor in the files '
                                        'directories of the play and role)' % args['mdf_dir'])
            try:
                module_args['mdf_files'] = read_mdf_dir(directory)
            except TarvikError as error:
                raise AnsibleActionFail(error.msg)
            module_args.pop('mdf_dir', None)

        if not (args['rehearse'] and args['rehearse_on'] == 'controller'):
            result.update(self._execute_module(module_name='tarvik.scsi.tarvik_mode_pages', module_args=module_args,
                                               task_vars=task_vars))
            return result

        # The rehearsal on the controller: the same work as the module's, with the controller's programs.
        params = dict(args)
        params['mdf_files'] = module_args.get('mdf_files')
        params['rig'] = self._loader.path_dwim(args['rig'])
        if params['trace']:
            params['trace'] = self._loader.path_dwim(params['trace'])
        params['tarvik_capture'] = find_program('tarvik_capture', params['tarvik_capture'])
        params['tarvik_sim'] = find_program('tarvik_sim', params['tarvik_sim'])
        try:
            outcome = mode_pages(params, self._play_context.check_mode, run_here)
        except TarvikError as error:
            outcome = dict(error.result, failed=True, msg=error.msg)
        if outcome.get('failed'):
            msg = outcome.pop('msg')
            outcome.pop('failed')
            outcome = dict(brief_failure(outcome, Display().verbosity), failed=True, msg=msg)
        outcome.setdefault('changed', False)
        result.update(outcome)
        return result
