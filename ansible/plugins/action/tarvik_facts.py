# -*- coding: utf-8 -*-
# Copyright: 2026 The Tarvik developers
"""The action of tarvik_facts: runs the module on the host and, with dest, writes the captured rig on
the controller."""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

from ansible.errors import AnsibleActionFail
from ansible.plugins.action import ActionBase


class ActionModule(ActionBase):

    TRANSFERS_FILES = False

    def run(self, tmp=None, task_vars=None):
        result = super(ActionModule, self).run(tmp, task_vars)
        module_args = dict(self._task.args)
        dest = module_args.pop('dest', None)
        if dest:
            module_args['return_rig'] = True
        result.update(self._execute_module(module_name='tarvik.scsi.tarvik_facts', module_args=module_args,
                                           task_vars=task_vars))
        if dest and not result.get('failed'):
            path = self._loader.path_dwim(dest)
            try:
                with open(path, 'w') as handle:
                    handle.write(result.pop('rig'))
            except (IOError, OSError) as error:
                raise AnsibleActionFail('dest %s: %s' % (path, error))
            result['dest'] = path
        return result
