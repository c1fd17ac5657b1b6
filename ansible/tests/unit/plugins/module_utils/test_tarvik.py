# -*- coding: utf-8 -*-
# Copyright: 2026 The Tarvik developers
"""The collection's shared code on inputs that people meet: short product names, a second adapter,
MDF files that cannot be read whole, directories that are not there, a rehearsal's scratch copy.

Run by ansible/tests/units.sh, with the collection where Python finds ansible_collections.tarvik.scsi.
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os
import shutil
import tempfile
import unittest

from ansible_collections.tarvik.scsi.plugins.module_utils import tarvik


def plan_disk(adapter, target, product='NV2200FD-S', mdf_messages=''):
    return {'adapter': adapter, 'channel': 0, 'target': target, 'vendor': 'NORVIK', 'product': product,
            'mdf': 'NV2200FD.mdf', 'mdf_messages': mdf_messages, 'refusals': [],
            'pages': [{'page': '08', 'name': 'caching',
                       'changes': [{'byte': 2, 'fields': ['WCE'], 'current': '14', 'new': '10'}]}]}


class FakeRunner(object):
    """Stands for the programs: the plan printed by the capture, then the pass."""

    def __init__(self, plan, capture_rc=0, capture_err=''):
        self.plan = plan
        self.capture_rc = capture_rc
        self.capture_err = capture_err
        self.calls = []

    def __call__(self, argv, cwd, env):
        self.calls.append(argv)
        if '--plan-json' in argv:
            return self.capture_rc, json.dumps(self.plan) if self.plan is not None else '', self.capture_err
        with open(os.path.join(cwd, tarvik.LOG_NAME), 'w') as log:
            log.write('[0:0] NORVIK  NV2200FD-S\nWriting mode page 0x08.\n')
        return 0, '', ''


def params(**extra):
    result = {'mdf_files': {'NV2200FD.mdf': '08 0a 10\n'}, 'rehearse': False, 'rig': None, 'persist': False,
              'trace': None, 'tarvik': 'tarvik', 'tarvik_capture': 'tarvik-capture', 'tarvik_sim': 'tarvik-sim'}
    result.update(extra)
    return result


class MdfNameTest(unittest.TestCase):

    def test_the_first_eight_characters_of_the_product_blanks_included(self):
        for product, name in [('NV2200FD-S', 'NV2200FD.mdf'), ('MV600FC', 'MV600FC .mdf'), ('AB', 'AB      .mdf'),
                              ('SV73A100', 'SV73A100.mdf')]:
            self.assertEqual(tarvik.mdf_name(product), name)

    def test_facts_of_a_captured_short_product(self):
        inquiry = [0] * 36
        inquiry[8:16] = [ord(c) for c in 'NORVIK  ']
        inquiry[16:32] = [ord(c) for c in 'MV600FC         ']
        rig = {'adapters': [{'devices': [{'channel': 0, 'target': 1,
                                          'inquiry': ' '.join('%02x' % b for b in inquiry)}]}]}
        self.assertEqual(tarvik.drive_facts(rig)[0]['mdf'], 'MV600FC .mdf')


class FirstAdapterTest(unittest.TestCase):
    """The utility works on the first adapter found: the disks of another are never written."""

    def test_changes_and_refusals_of_another_adapter_are_left_out(self):
        other = plan_disk(1, 0)
        other['refusals'] = [{'command': 'MODE SELECT', 'page': '08'}]
        changed, diffs = tarvik.plan_changes({'disks': [other]})
        self.assertFalse(changed)
        self.assertEqual(diffs, [])
        self.assertEqual(tarvik.plan_refusals({'disks': [other]}), [])

    def test_the_first_adapter_is_planned(self):
        changed, diffs = tarvik.plan_changes({'disks': [plan_disk(0, 0), plan_disk(1, 0)]})
        self.assertTrue(changed)
        self.assertEqual([d['before_header'] for d in diffs], ['[0:0:0] NORVIK NV2200FD-S (now)'])


class MdfMessagesTest(unittest.TestCase):

    def test_a_file_that_cannot_be_read_whole_fails_before_any_drive_is_touched(self):
        for check_mode in (True, False):
            runner = FakeRunner({'disks': [plan_disk(0, 0, mdf_messages='Error in reading line 2\n')]})
            result = tarvik.mode_pages(params(), check_mode, runner)
            self.assertTrue(result['failed'])
            self.assertFalse(result['changed'])
            self.assertIn('NV2200FD.mdf', result['msg'])
            self.assertIn('Error in reading line 2', result['msg'])
            self.assertEqual(len(runner.calls), 1, 'only the plan ran')

    def test_messages_of_another_adapter_do_not_stop_the_pass(self):
        runner = FakeRunner({'disks': [plan_disk(0, 0), plan_disk(1, 0, mdf_messages='Error in reading line 2\n')]})
        result = tarvik.mode_pages(params(), False, runner)
        self.assertFalse(result.get('failed'), result.get('msg'))
        self.assertEqual(len(runner.calls), 2)


class RehearsalTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp()
        self.rig = os.path.join(self.dir, 'lab.json')
        with open(self.rig, 'w') as handle:
            handle.write('{}')

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_a_fault_of_the_copy_is_named_as_the_users_rig(self):
        class Copy(FakeRunner):
            def __call__(self, argv, cwd, env):
                self.capture_err = 'tarvik-capture: %s: not JSON\n' % argv[argv.index('--from-rig') + 1]
                return FakeRunner.__call__(self, argv, cwd, env)
        runner = Copy(None, capture_rc=2)
        with self.assertRaises(tarvik.TarvikError) as raised:
            tarvik.mode_pages(params(rehearse=True, rig=self.rig), False, runner)
        self.assertIn('tarvik-capture: %s: not JSON' % self.rig, raised.exception.msg)
        self.assertNotIn(tarvik.REHEARSAL_RIG, raised.exception.msg)
        self.assertIn(self.rig, raised.exception.result['stderr'])

    def test_a_rehearsal_on_a_copy_changes_nothing(self):
        for persist, changed in ((False, False), (True, True)):
            result = tarvik.mode_pages(params(rehearse=True, rig=self.rig, persist=persist), False,
                                       FakeRunner({'disks': [plan_disk(0, 0)]}))
            self.assertEqual(result['changed'], changed, 'persist=%s' % persist)
            self.assertTrue(result['would_change'])


class ReadMdfDirTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp()

    def tearDown(self):
        shutil.rmtree(self.dir)

    def test_faults_are_named(self):
        missing = os.path.join(self.dir, 'missing')
        a_file = os.path.join(self.dir, 'file')
        with open(a_file, 'w') as handle:
            handle.write('x')
        binary = os.path.join(self.dir, 'mdf')
        os.mkdir(binary)
        with open(os.path.join(binary, 'SV73A100.mdf'), 'wb') as handle:
            handle.write(b'81 0a c0\n\xff\xfe\n')
        for directory, message in [(missing, 'mdf_dir %s: no such directory' % missing),
                                   (a_file, 'mdf_dir %s: not a directory' % a_file),
                                   (binary, 'MDF file %s/SV73A100.mdf is not text: byte 0xff at offset 9 is not UTF-8' % binary)]:
            with self.assertRaises(tarvik.TarvikError) as raised:
                tarvik.read_mdf_dir(directory)
            self.assertEqual(raised.exception.msg, message)

    def test_the_mdf_files_by_name(self):
        for name, text in (('SV73A100.mdf', '81 0a\n'), ('MV600FC .mdf', '08 0a\n'), ('notes.txt', 'x')):
            with open(os.path.join(self.dir, name), 'w') as handle:
                handle.write(text)
        self.assertEqual(tarvik.read_mdf_dir(self.dir), {'MV600FC .mdf': '08 0a\n', 'SV73A100.mdf': '81 0a\n'})


if __name__ == '__main__':
    unittest.main()
