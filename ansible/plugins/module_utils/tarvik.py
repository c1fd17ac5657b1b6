# -*- coding: utf-8 -*-
# Copyright: 2026 The Tarvik developers
"""What the tarvik.scsi modules share: running tarvik, tarvik-capture and tarvik-sim through their
command lines, and reading what they write (the captured rig, the JSON plan, the output and
tarvik.log of an automatic pass).

Standard library only: this runs on the managed host with the host's Python, and on the controller
for a rehearsal there.
"""

from __future__ import (absolute_import, division, print_function)
__metaclass__ = type

import json
import os
import re
import shutil
import tempfile

# tarvik's exit status of an automatic pass in which a command for a disk failed.
PASS_FAILED = 3
# tarvik-capture: 1 when a device or a file failed (the rest was done), 2 for a usage or setup fault.
CAPTURE_SETUP_FAULT = 2

LOG_NAME = 'tarvik.log'
REHEARSAL_RIG = 'rehearsal.json'

# Inquiry data: peripheral type in byte 0, vendor, product and revision at fixed places.
PERIPHERAL_MASK = 0x1F
VENDOR = (8, 16)
PRODUCT = (16, 32)
REVISION = (32, 36)
PAGE_CODE_MASK = 0x3F
PAGE_HEADER = 2
MDF_NAME_LENGTH = 8
# The utility works on the first adapter it finds; the drives of the others are never reached.
FIRST_ADAPTER = 0


class TarvikError(Exception):
    """A program could not run or gave what cannot be read; the result so far goes along."""

    def __init__(self, msg, **result):
        super(TarvikError, self).__init__(msg)
        self.msg = msg
        self.result = result


def hex_bytes(text):
    return [int(item, 16) for item in text.split()]


def _ascii(data, span):
    return ''.join(chr(b) for b in data[span[0]:span[1]]).strip()


def _inquiry(device):
    inquiry = device.get('inquiry', {})
    if isinstance(inquiry, dict):  # a rig written by hand
        return (inquiry.get('peripheral', 0), inquiry.get('vendor', ''), inquiry.get('product', ''),
                inquiry.get('revision', ''))
    data = hex_bytes(inquiry)
    return (data[0] & PERIPHERAL_MASK if data else 0, _ascii(data, VENDOR), _ascii(data, PRODUCT),
            _ascii(data, REVISION))


def mdf_name(product):
    """The MDF file the utility opens for a disk: the first eight characters of the inquiry's
    product field, blanks included ('MV600FC .mdf')."""
    return (product + ' ' * MDF_NAME_LENGTH)[:MDF_NAME_LENGTH] + '.mdf'


def _pages_by_code(texts):
    pages = {}
    for text in texts or []:
        data = hex_bytes(text)
        if data:
            pages[data[0] & PAGE_CODE_MASK] = data
    return pages


def drive_facts(rig):
    """The drives of a captured rig, as facts: address, identification, capacity, and the pages
    with their values in effect and the bytes that can change."""
    drives = []
    for adapter_index, adapter in enumerate(rig.get('adapters', [])):
        for device in adapter.get('devices', []):
            peripheral, vendor, product, revision = _inquiry(device)
            pages = _pages_by_code(device.get('mode_pages'))
            descriptor = device.get('block_descriptor')
            for layer in ('saved', 'current'):  # the values in effect win
                pages.update(_pages_by_code(device.get(layer, {}).get('mode_pages')))
                descriptor = device.get(layer, {}).get('block_descriptor', descriptor)
            masks = _pages_by_code(device.get('changeable_pages'))
            page_facts = []
            for code in sorted(pages):
                data = pages[code]
                mask = masks.get(code, [])
                changeable = [i for i in range(PAGE_HEADER, len(mask)) if mask[i] != 0]
                page_facts.append({
                    'page': '%02x' % code,
                    'length': len(data) - PAGE_HEADER,
                    'values': ' '.join('%02x' % b for b in data),
                    'changeable_bytes': changeable,
                    'changeable_mask': ' '.join('%02x' % b for b in mask),
                })
            drive = {
                'address': '[%d:%d:%d]' % (adapter_index, device.get('channel', 0), device.get('target', 0)),
                'adapter': adapter_index,
                'channel': device.get('channel', 0),
                'target': device.get('target', 0),
                'peripheral': peripheral,
                'vendor': vendor,
                'product': product,
                'revision': revision,
                'mdf': mdf_name(product) if peripheral == 0 else None,
                'blocks': None,
                'block_length': None,
                'capacity_bytes': None,
                'can_save': device.get('can_save', True),
                'not_ready_faults': sum(f.get('count', 1) for f in device.get('faults', [])
                                        if f.get('command') == 'any'),
                'pages': page_facts,
            }
            if isinstance(descriptor, dict):
                drive['blocks'] = descriptor.get('blocks')
                drive['block_length'] = descriptor.get('block_length')
                if drive['blocks'] is not None and drive['block_length'] is not None:
                    drive['capacity_bytes'] = drive['blocks'] * drive['block_length']
            drives.append(drive)
    return drives


def field_values(show):
    """From tarvik-capture --show-json: per drive address, its fields' current values by page name
    and field name ({'caching': {'WCE': 1, ...}, ...}); a value the drive did not report is None."""
    values = {}
    for device in show.get('devices', []):
        address = '[%d:%d:%d]' % (device.get('adapter', 0), device.get('channel', 0), device.get('target', 0))
        pages = {}
        for page in device.get('pages', []):
            name = page.get('name') or page.get('page')
            pages[name] = dict((field['name'], field.get('current')) for field in page.get('fields', []))
        values[address] = pages
    return values


def capture(runner, capture_path, from_rig=None):
    """Runs tarvik-capture --rig into a scratch directory; the rig read, its text, rc, stderr, and
    the drives' fields by name (field_values of --show-json on the rig captured)."""
    scratch = tempfile.mkdtemp(prefix='tarvik-facts-')
    try:
        rig_path = os.path.join(scratch, 'rig.json')
        argv = [capture_path]
        if from_rig:
            argv += ['--from-rig', from_rig]
        argv += ['--rig', rig_path]
        rc, out, err = runner(argv, scratch, {})
        if rc >= CAPTURE_SETUP_FAULT or not os.path.exists(rig_path):
            raise TarvikError('tarvik-capture ended with status %d: %s' % (rc, err.strip()),
                              rc=rc, stdout=out, stderr=err, cmd=argv)
        with open(rig_path) as handle:
            text = handle.read()
        argv = [capture_path, '--from-rig', rig_path, '--show-json']
        show_rc, out, show_err = runner(argv, scratch, {})
        try:
            fields = field_values(json.loads(out))
        except ValueError:
            raise TarvikError('tarvik-capture --show-json ended with status %d: %s' % (show_rc, show_err.strip()),
                              rc=show_rc, stdout=out, stderr=show_err, cmd=argv)
        return json.loads(text), text, rc, err, fields
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# The options of tarvik_mode_pages, for the module and for a rehearsal on the controller.
MODE_PAGES_SPEC = dict(
    mdf_dir=dict(type='path'),
    mdf_files=dict(type='dict'),
    fields=dict(type='dict'),
    rehearse=dict(type='bool', default=False),
    rig=dict(type='path'),
    rehearse_on=dict(type='str', choices=['host', 'controller'], default='host'),
    persist=dict(type='bool', default=False),
    trace=dict(type='path'),
    tarvik=dict(type='str', default='tarvik'),
    tarvik_capture=dict(type='str', default='tarvik-capture'),
    tarvik_sim=dict(type='str', default='tarvik-sim'),
)
PROGRAM_DIRS = ['/usr/bin', '/usr/local/bin', '/usr/sbin']
# Where the MDF files come from: one of these.
MDF_SOURCES = ('mdf_dir', 'mdf_files', 'fields')


def set_arguments(fields):
    """tarvik-capture's --set arguments for a mapping of field to value (true and false are 1 and
    0), in the order of the field names."""
    argv = []
    for name in sorted(fields):
        value = fields[name]
        if isinstance(value, bool):
            value = int(value)
        argv += ['--set', '%s=%s' % (name, value)]
    return argv


# -- The plan -------------------------------------------------------------------------------------

def _disk_name(disk):
    return '[%d:%d:%d] %s %s' % (disk.get('adapter', 0), disk.get('channel', 0), disk.get('target', 0),
                                 disk.get('vendor', ''), disk.get('product', ''))


def _reached(disks):
    return [disk for disk in disks if disk.get('adapter', FIRST_ADAPTER) == FIRST_ADAPTER]


def plan_changes(plan):
    """Whether the plan changes anything (a byte of a page or the capacity), and a diff per disk by
    field name, as Ansible shows it: for the disks of the first adapter, which the pass reaches."""
    changed = False
    diffs = []
    for disk in _reached(plan.get('disks', [])):
        before = []
        after = []
        for page in disk.get('pages', []):
            for change in page.get('changes', []):
                fields = change.get('fields') or []
                if isinstance(fields, list):
                    fields = ' '.join(fields)
                what = 'page %s (%s) byte %d%s' % (page.get('page'), page.get('name') or '', change.get('byte', 0),
                                                   ' ' + fields if fields else '')
                before.append('%s: %s\n' % (what, change.get('current')))
                note = ''
                if change.get('forbidden') not in (None, '00'):
                    note = '  (bits %s not changeable)' % change.get('forbidden')
                after.append('%s: %s%s\n' % (what, change.get('new'), note))
        if disk.get('new_blocks') is not None and disk.get('new_blocks') != disk.get('blocks'):
            before.append('capacity: %s blocks\n' % disk.get('blocks'))
            after.append('capacity: %s blocks\n' % disk.get('new_blocks'))
        if before:
            changed = True
            diffs.append({'before_header': '%s (now)' % _disk_name(disk),
                          'after_header': '%s (%s)' % (_disk_name(disk), disk.get('mdf')),
                          'before': ''.join(before), 'after': ''.join(after)})
    return changed, diffs


def plan_mdf_messages(plan):
    """The MDF reader's messages for the disks the pass reaches: a line it cannot read, and what it
    skipped."""
    messages = []
    for disk in _reached(plan.get('disks', [])):
        text = (disk.get('mdf_messages') or '').strip()
        if text:
            messages.append('%s (%s): %s' % (_disk_name(disk), disk.get('mdf'), ' '.join(text.split('\n'))))
    return messages


def plan_refusals(plan):
    refusals = []
    for section in ('disks', 'without_mdf'):
        for disk in _reached(plan.get(section, [])):
            for refusal in disk.get('refusals', []):
                item = dict(refusal)
                item['drive'] = _disk_name(disk)
                refusals.append(item)
    return refusals


# -- The output and log of a pass -----------------------------------------------------------------

IDENTIFICATION = re.compile(r'^\[(\d+):(\d+)\] (\S.*)$')
DISK_MESSAGE = re.compile(r'^\[(\d+):(\d+)\]: (.*)$')
PAGES_READ = re.compile(r'^(\d+) mode pages read successfully$')
ERROR = re.compile(r'^Error (\d+) (.*?)\.?$')
SETTING = re.compile(r'^setting Mode Page ([0-9a-fA-F]+)$')
INQUIRY_BEFORE_WRITING = re.compile(r'^\[(\d+):(\d+)\] Error 0x([0-9a-fA-F]+) on Inquiry$')
WRITING = re.compile(r'^Writing mode page 0x([0-9a-fA-F]+)\.$')
CANNOT_OPEN = re.compile(r'^Cannot open (.+\.mdf)$')
CAPACITY = re.compile(r'^Capacity is .*$')
MDF_FORMAT = re.compile(r'^Error in reading .*$')
# Lines that end a sense report.
SECTION_START = re.compile(r'^(\[\d+:\d+\]|Writing mode page|Update=|Capacity is|Block Descriptor:|Mode Pages:'
                           r'|Cannot open |--- tarvik|Error in reading )')
NO_DEVICE = 14  # the status of an address where no device answered


def _new_disk(channel, target):
    return {'address': '[%d:%d]' % (channel, target), 'channel': channel, 'target': target,
            'identification': None, 'pages_read': None, 'mdf_missing': None,
            'capacity': None, 'written': [], 'refused': [], 'errors': [], 'mdf_errors': [],
            'failed': False}


def parse_pass(stdout, log):
    """Per disk, what an automatic pass did, from its standard output and tarvik.log: the pages
    written, the refusals with their sense text, the other errors. The same for tarvik and for
    tarvik-sim, which print alike."""
    disks = {}
    order = []

    def disk(channel, target):
        key = (channel, target)
        if key not in disks:
            disks[key] = _new_disk(channel, target)
            order.append(key)
        return disks[key]

    current = None
    sense_of = None  # the error entry whose sense report is being read
    for line in log.splitlines():
        stripped = line.rstrip()
        if sense_of is not None:
            if stripped and not SECTION_START.match(stripped):
                sense_of['sense'].append(stripped)
                continue
            if not stripped:
                continue
            sense_of = None
        match = DISK_MESSAGE.match(stripped)
        if match:
            entry = disk(int(match.group(1)), int(match.group(2)))
            message = match.group(3)
            read = PAGES_READ.match(message)
            if read:
                entry['pages_read'] = int(read.group(1))
                continue
            error = ERROR.match(message)
            item = {'message': message, 'status': int(error.group(1)) if error else None, 'sense': []}
            setting = SETTING.match(error.group(2)) if error else None
            if setting:
                item['page'] = '%02x' % int(setting.group(1), 16)
                entry['refused'].append(item)
                if item['page'] in entry['written']:
                    entry['written'].remove(item['page'])
            else:
                entry['errors'].append(item)
            sense_of = item
            continue
        match = IDENTIFICATION.match(stripped)
        if match:
            current = disk(int(match.group(1)), int(match.group(2)))
            current['identification'] = ' '.join(match.group(3).split())
            continue
        if current is None:
            continue
        match = WRITING.match(stripped)
        if match:
            current['written'].append('%02x' % int(match.group(1), 16))
            continue
        match = CANNOT_OPEN.match(stripped)
        if match:
            current['mdf_missing'] = match.group(1)
            continue
        if CAPACITY.match(stripped):
            current['capacity'] = stripped
            continue
        if MDF_FORMAT.match(stripped):
            current['mdf_errors'].append(stripped)
    for line in stdout.splitlines():
        match = INQUIRY_BEFORE_WRITING.match(line.rstrip())
        if match:
            entry = disk(int(match.group(1)), int(match.group(2)))
            entry['errors'].append({'message': 'Error 0x%s on Inquiry' % match.group(3),
                                    'status': int(match.group(3), 16), 'sense': []})
    result = []
    for key in order:
        entry = disks[key]
        # An address where no device answered is the scan's, not a failure of a disk.
        real_errors = [e for e in entry['errors'] if not (e['status'] == NO_DEVICE and entry['identification'] is None)]
        entry['failed'] = bool(entry['refused'] or real_errors or entry['mdf_errors'])
        if entry['identification'] is None and not entry['failed']:
            continue
        result.append(entry)
    return result


# What a failed task returns beside its message unless run with -v: the message names what failed,
# and the plan, the output and the log (kilobytes a host) would bury it.
BRIEF_FAILURE_KEYS = ('rc', 'cmd', 'stderr', 'changed', 'would_change', 'rehearsal', 'failed_drives',
                      'without_mdf', 'mdf_messages')
BRIEF_FAILURE_DETAILS = 'with -v: the plan, the output, tarvik.log and what each disk got'


def brief_failure(result, verbosity):
    """A failed task's result as returned at VERBOSITY (-v is 1): whole from 1 up, else the few
    values that say what failed, and where the rest is."""
    if verbosity >= 1:
        return result
    brief = dict((key, value) for key, value in result.items() if key in BRIEF_FAILURE_KEYS)
    if len(brief) < len(result):
        brief['details'] = BRIEF_FAILURE_DETAILS
    return brief


def describe_failure(entry):
    what = []
    for item in entry['refused']:
        what.append('page %s: %s' % (item['page'], '; '.join([item['message']] + item['sense'][:4])))
    for item in entry['errors']:
        what.append('; '.join([item['message']] + item['sense'][:4]))
    what.extend(entry['mdf_errors'])
    return '%s %s (%s)' % (entry['address'], entry['identification'] or 'no identification', ' | '.join(what))


# -- The module's work ----------------------------------------------------------------------------

def read_mdf_dir(directory):
    """The MDF files of a directory, by name: their texts. A directory that cannot be read, or a
    file that is not text, is a TarvikError naming it."""
    if not os.path.exists(directory):
        raise TarvikError('mdf_dir %s: no such directory' % directory)
    if not os.path.isdir(directory):
        raise TarvikError('mdf_dir %s: not a directory' % directory)
    files = {}
    try:
        names = sorted(os.listdir(directory))
    except OSError as error:
        raise TarvikError('mdf_dir %s: %s' % (directory, error.strerror))
    for name in names:
        if not name.lower().endswith('.mdf'):
            continue
        path = os.path.join(directory, name)
        try:
            with open(path, 'rb') as handle:
                data = handle.read()
        except OSError as error:
            raise TarvikError('MDF file %s: %s' % (path, error.strerror))
        try:
            files[name] = data.decode('utf-8')
        except UnicodeDecodeError as error:
            raise TarvikError('MDF file %s is not text: byte 0x%02x at offset %d is not UTF-8' %
                              (path, bytearray(data)[error.start], error.start))
    return files


def _refusal(err):
    """tarvik-capture's own words on standard error, without its lines per device."""
    lines = [line for line in err.splitlines() if not re.match(r'^tarvik-capture: \[\d+:\d+:\d+\] ', line)]
    return ' '.join(line.strip() for line in lines) or err.strip()


def write_mdf_files(directory, files):
    for name, text in sorted(files.items()):
        if os.path.basename(name) != name or not name.lower().endswith('.mdf'):
            raise TarvikError('not an MDF file name: %r' % name)
        with open(os.path.join(directory, name), 'w') as handle:
            handle.write(text)


def mode_pages(params, check_mode, runner):
    """Plans, then (unless in check mode) runs the automatic pass: tarvik -a on the host's drives, or
    tarvik-sim -a on a rig for a rehearsal. params: mdf_files, rehearse, rig, persist, trace and the
    programs' paths (tarvik, tarvik_capture, tarvik_sim)."""
    scratch = tempfile.mkdtemp(prefix='tarvik-mdf-')
    copy = os.path.join(scratch, REHEARSAL_RIG)

    def named(value):
        # What the programs say of the rehearsal's scratch copy of the rig, said of the user's rig.
        if isinstance(value, str) and params.get('rig'):
            return value.replace(copy, params['rig'])
        return value

    try:
        try:
            result = _mode_pages(params, check_mode, runner, scratch)
        except TarvikError as error:
            raise TarvikError(named(error.msg), **dict((k, named(v)) for k, v in error.result.items()))
        return dict((k, v if k == 'cmd' else named(v)) for k, v in result.items())
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def _mode_pages(params, check_mode, runner, scratch):
    write_mdf_files(scratch, params.get('mdf_files') or {})
    rig = None
    result = {}
    if params.get('rehearse'):
        if not params.get('rig'):
            raise TarvikError('a rehearsal needs rig')
        if not os.path.exists(params['rig']):
            raise TarvikError('rig %s does not exist' % params['rig'])
        rig = params['rig']
        if not params.get('persist'):
            # A fresh copy each time: the rehearsal saves into the rig it runs on.
            rig = os.path.join(scratch, REHEARSAL_RIG)
            shutil.copyfile(params['rig'], rig)
    trace = params.get('trace')
    env = {}
    if trace and not rig:
        env['TARVIK_TRACE'] = trace

    if params.get('fields'):
        # The MDF files from the drives themselves: each model's captured pages with the fields set.
        argv = ([params['tarvik_capture']] + (['--from-rig', rig] if rig else []) + set_arguments(params['fields']) +
                ['--mdf', scratch])
        rc, out, err = runner(argv, scratch, {})
        if rc >= CAPTURE_SETUP_FAULT:
            raise TarvikError('tarvik-capture could not set the fields, nothing written: %s' % _refusal(err),
                              rc=rc, stdout=out, stderr=err, cmd=argv)
        result['mdf_files'] = read_mdf_dir(scratch)
        result['fields_stderr'] = err

    argv = [params['tarvik_capture']] + (['--from-rig', rig] if rig else []) + ['--plan-json', scratch]
    rc, out, err = runner(argv, scratch, env)
    if rc >= CAPTURE_SETUP_FAULT:
        raise TarvikError('tarvik-capture ended with status %d: %s' % (rc, err.strip()),
                          rc=rc, stdout=out, stderr=err, cmd=argv)
    try:
        plan = json.loads(out)
    except ValueError:
        raise TarvikError('tarvik-capture printed no plan', rc=rc, stdout=out, stderr=err, cmd=argv)
    would_change, diffs = plan_changes(plan)
    result.update({
        'plan': plan,
        'expected_refusals': plan_refusals(plan),
        'capture_stderr': err,
        'diff': diffs,
    })
    # The utility writes the pages of an MDF file up to a line it cannot read, then fails: known
    # now, so no drive is touched.
    mdf_messages = plan_mdf_messages(plan)
    if mdf_messages:
        result.update(failed=True, changed=False, mdf_messages=mdf_messages,
                      msg='MDF files that the utility cannot read whole, so no drive was touched: %s' %
                      '; '.join(mdf_messages))
        return result

    # The pass itself: -r (report only, nothing written) in check mode, -a otherwise.
    option = '-r' if check_mode else '-a'
    if rig:
        argv = [params['tarvik_sim'], '--rig', rig] + (['--trace', trace] if trace else []) + ['--', option]
    else:
        argv = [params['tarvik'], option]
    rc, out, err = runner(argv, scratch, env)
    log_path = os.path.join(scratch, LOG_NAME)
    log = ''
    if os.path.exists(log_path):
        with open(log_path) as handle:
            log = handle.read()
    disks = parse_pass(out, log)
    failed_drives = [describe_failure(d) for d in disks if d['failed']]
    written = any(d['written'] for d in disks)
    result.update({
        'cmd': argv,
        'rc': rc,
        'stdout': out,
        'stderr': err,
        'log': log,
        'disks': disks,
        'failed_drives': failed_drives,
        'without_mdf': ['%s %s' % (d['address'], d['mdf_missing']) for d in disks if d['mdf_missing']],
        # A rehearsal on a fresh copy of the rig leaves nothing changed; would_change says what the
        # pass would do to the drives.
        'changed': would_change and (check_mode or written) and (not rig or bool(params.get('persist'))),
        'would_change': would_change,
        'rehearsal': bool(rig),
    })
    if rc == PASS_FAILED:
        result['failed'] = True
        result['msg'] = '%s %s ended with status %d; failing drives: %s' % (
            os.path.basename(argv[0]), option, rc, '; '.join(failed_drives) or 'none named in the log')
    elif rc != 0:
        result['failed'] = True
        result['msg'] = '%s ended with status %d: %s' % (os.path.basename(argv[0]), rc, err.strip())
    elif failed_drives:
        # A drive that failed its first INQUIRY (not ready, say) is left out of the pass without
        # changing its exit status: its pages were not set.
        result['failed'] = True
        result['msg'] = '%s %s ended with status 0, but drives were left out: %s' % (
            os.path.basename(argv[0]), option, '; '.join(failed_drives))
    return result
