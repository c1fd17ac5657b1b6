#!/usr/bin/env python3
"""Checks tarvik-capture --show-json against sdparm on the same targets.

    show_check.py OUTDIR

OUTDIR is what the guest job tarvik.sh wrote: targets (a line per device, "sgN H:C:T:L ..."),
sdparm-H-C-T (sdparm --all --long of the device) with sdparm-H-C-T.err, sdparm-enumerate
(sdparm --enumerate --all --long: where sdparm places each field it knows) and g5-show.json
(tarvik-capture --show-json in the generation-5 model on all hosts).

Fields are matched by where they lie, never by name (the two tools name them differently: our
"read retry count" is sdparm's RRC, our UA_INTLCK_CTRL its UA_INTLCK): a field of sdparm's
output is looked up in the enumeration of its page (acronym -> [byte:bit:width], bit being the
field's most significant one), and a field of ours is placed by its byte, bytes and mask; the
two match where page, byte, top bit and width are all the same. Their current, changeable,
default and saved values must then be equal.

sdparm gives the changeable value as y or n. The check takes y as "our changeable value is not
0", any bit of the field changeable. On these targets "any" and "all" cannot be told apart: every
field that has a changeable bit has all of them (WCE, D_SENSE, GLTSD, TEST, and MRIE, 15 of 15 on
scsi_debug's disks), and sdparm said y for each of them and n for every field without one. A
field changeable in part would be noted by a "note" line, so that the reading shows.

Fields that only one tool knows are no failure: sdparm knows fields that the table leaves out
(the vendor specific bit VS_CTL and SBLP of the control page, SYNC_PROG of the caching page,
LBPERE and MWR of the read-write error recovery page, of newer standards; ERWS, bytes 9 to 11 of
that page, lies across its recovery time limit, which both place alike at bytes 10 and 11) and
the table knows one that sdparm leaves out (DQue, the obsolete bit 0 of byte 3 of the control
page). A field of ours that lies across bits of a field of sdparm's without being
placed alike is cut differently, though, and fails, as do two fields of ours in the same bits:
a wrong byte, bit or width in the field table shows so, not only as a field left unmatched.

So that the check cannot pass on nothing, every page that both show must match at least
MIN_MATCHED fields, and every device must have at least one such page; a device whose current
values tarvik-capture could not read, or whose sdparm output is missing or empty, fails. A page
that sdparm knows and only one of the two shows fails too.

QEMU's disks and scsi_debug's cannot save: MODE SENSE of the saved values is refused (ASC 0x39,
saving parameters not supported), tarvik-capture shows no saved value and sdparm none either,
ending with status 5 (illegal request) for that refusal. The PASS lines say so ("saved reported by
neither") rather than count the saved values as compared. The disk of the kernel's own target
(LIO, lio_test.sh) reports saved values, and there they are compared.

Prints a line per device and page, PASS or FAIL ("note" lines say what was not compared), then
the number of failures; exits 1 when any check failed.
"""

import json
import re
import sys

# Fewest fields that both tools must show of a page for it to count as checked. The smallest page
# that both decode on these targets, the verify error recovery page, has 7.
MIN_MATCHED = 4

CONTROLS = ("current", "changeable", "default", "saved")

# "Caching (SBC) [ca: 0x8] [bad pdt] mode page:", "Control extension [coe: 0xa,0x1] mode page:"
ENUM_PAGE = re.compile(r"^(\S.*?) \[(\w+): 0x([0-9a-fA-F]+)(?:,0x([0-9a-fA-F]+))?\].* mode page:$")
# "  WCE        [0x02:2:1 ]  Write cache enable"
ENUM_FIELD = re.compile(r"^\s+(\S+)\s+\[0x([0-9a-fA-F]+):([0-7]):(\d+)\s*\]")
# "Caching (SBC) [ca] mode page:"
DEVICE_PAGE = re.compile(r"^(\S.*?) \[(\w+)\] mode page:$")
# "  WCE           1  [cha: y, def:  1, sav:  1]  Write cache enable"
DEVICE_FIELD = re.compile(r"^\s+(\S+)\s+(-?\d+|0x[0-9a-fA-F]+)(?:\s+\[([^]]*)\])?")


def number(text, width):
    """A value as sdparm prints it; -1 stands for all ones of the field's width."""
    value = int(text, 0)
    return (1 << width) - 1 if value == -1 else value


def read_enumeration(path):
    """sdparm's generic mode pages: abbreviation -> (page, subpage, {acronym: (byte, bit, width)}).

    The generic pages come first; the pages of transport protocols and vendors, listed after them
    under their own headings, are not what sdparm decodes without --transport or --vendor.
    """
    pages = {}
    fields = None
    with open(path, encoding="utf-8", errors="replace") as enumeration:
        for line in enumeration:
            line = line.rstrip("\n")
            if line.startswith("Mode pages for "):
                break
            match = ENUM_PAGE.match(line)
            if match:
                fields = {}
                abbreviation = match.group(2)
                subpage = int(match.group(4), 16) if match.group(4) else 0
                if abbreviation not in pages:
                    pages[abbreviation] = (int(match.group(3), 16), subpage, fields)
                continue
            match = ENUM_FIELD.match(line)
            if match and fields is not None:
                fields[match.group(1)] = (int(match.group(2), 16), int(match.group(3)), int(match.group(4)))
    return pages


def read_sdparm(path, enumeration):
    """sdparm's output for a device: {page: {(byte, bit, width): (acronym, values)}}, and the
    pages it showed that are left out (subpages, pages missing from the enumeration)."""
    pages = {}
    left_out = []
    fields = None
    with open(path, encoding="utf-8", errors="replace") as output:
        for line in output:
            line = line.rstrip("\n")
            match = DEVICE_PAGE.match(line)
            if match:
                fields = None
                known = enumeration.get(match.group(2))
                if known is None:
                    left_out.append(f"{match.group(2)} (not in the enumeration)")
                elif known[1] != 0:
                    left_out.append(f"{match.group(2)} (subpage 0x{known[0]:02x},0x{known[1]:02x})")
                else:
                    fields = {}
                    pages[known[0]] = fields
                    positions = known[2]
                continue
            match = DEVICE_FIELD.match(line)
            if not match or fields is None or match.group(1) not in positions:
                continue
            acronym = match.group(1)
            position = positions[acronym]
            width = position[2]
            values = {"current": number(match.group(2), width)}
            for item in (match.group(3) or "").split(","):
                key, _, text = item.partition(":")
                key, text = key.strip(), text.strip()
                if key == "cha":
                    values["changeable"] = text
                elif key == "def":
                    values["default"] = number(text, width)
                elif key == "sav":
                    values["saved"] = number(text, width)
            fields[position] = (acronym, values)
    return pages, left_out


def position_of(field):
    """Where a field of tarvik-capture's JSON lies: (byte, top bit, width in bits)."""
    if field["bytes"] > 1:
        return (field["byte"], 7, 8 * field["bytes"])
    mask = int(field["bits"], 16)
    return (field["byte"], mask.bit_length() - 1, bin(mask).count("1"))


def bits_of(position):
    """The bits a field covers, numbered from the page's first bit (bit 7 of byte 0) on."""
    byte, top, width = position
    first = 8 * byte + 7 - top
    return set(range(first, first + width))


def compare(ours, theirs, compared):
    """The differences between a field of ours and sdparm's, as text; empty where they agree.
    Counts in compared, per page control, the values that both tools reported."""
    differences = []
    for control in CONTROLS:
        if ours.get(control) is not None and theirs.get(control) is not None:
            compared[control] += 1
        value = ours.get(control)
        if control == "changeable":
            want = None if value is None else ("y" if value != 0 else "n")
        else:
            want = value
        got = theirs.get(control)
        if want != got:
            differences.append(f"{control} {value} against sdparm's {got}")
    return differences


def check_device(out, device, address, enumeration, report):
    """Checks one device; report(ok, text) prints and counts."""
    key = "-".join(address.split(":")[:3])
    name = f"[{key}] {device['vendor'].strip()} {device['product'].strip()}"
    try:
        with open(f"{out}/sdparm-{key}.err", encoding="utf-8", errors="replace") as err:
            sdparm_err = err.read().strip().replace("\n", "; ")
        sdparm, left_out = read_sdparm(f"{out}/sdparm-{key}", enumeration)
    except OSError as error:
        report(False, f"{name}: no sdparm output ({error})")
        return
    if device["current_refused"]:
        report(False, f"{name}: tarvik-capture could not read the current values, sdparm showed pages "
                      f"{sorted(f'0x{p:02x}' for p in sdparm)} ({sdparm_err})")
        return
    if not sdparm:
        report(False, f"{name}: sdparm showed no page that could be compared ({sdparm_err})")
        return
    ours = {int(page["page"], 16): page["fields"] for page in device["pages"]}
    checked = total = 0
    for code in sorted(set(ours) | set(sdparm)):
        ours_fields = {}
        for field in ours.get(code, []):
            position = position_of(field)
            if position in ours_fields:
                # Two fields of the table in the same bits: one of them is misplaced.
                report(False, f"{name} page 0x{code:02x}: {field['name']} and {ours_fields[position]['name']} "
                              f"both at byte {position[0]} bit {position[1]} width {position[2]}")
            ours_fields[position] = field
        theirs = sdparm.get(code)
        page = f"{name} page 0x{code:02x}"
        if theirs is None:
            # Pages that sdparm does not decode are fine when it does not know them either.
            known = any(entry[0] == code and entry[1] == 0 for entry in enumeration.values())
            if ours_fields and known:
                report(False, f"{page}: {len(ours_fields)} fields shown by tarvik-capture, the page not by sdparm")
            elif ours_fields:
                print(f"note {page}: {len(ours_fields)} fields shown by tarvik-capture, a page sdparm does not know")
            continue
        if code not in ours:
            report(False, f"{page}: shown by sdparm ({len(theirs)} fields), not by tarvik-capture")
            continue
        if not ours_fields:
            # A page that the field table does not know (flexible disk, 0x05).
            print(f"note {page}: {len(theirs)} fields shown by sdparm, none by tarvik-capture (not in its table)")
            continue
        matched = sorted(set(ours_fields) & set(theirs))
        compared = dict.fromkeys(CONTROLS, 0)
        failed = []
        for position in matched:
            mask = ours_fields[position]["changeable"]
            if mask not in (None, 0, (1 << position[2]) - 1):
                print(f"note {page}: {ours_fields[position]['name']} changeable in part ({mask}), "
                      f"sdparm says {theirs[position][1].get('changeable')}")
            differences = compare(ours_fields[position], theirs[position][1], compared)
            if differences:
                failed.append(f"{ours_fields[position]['name']} (sdparm's {theirs[position][0]}, byte {position[0]} "
                              f"bit {position[1]} width {position[2]}): " + ", ".join(differences))
        # A field of ours that sdparm does not have, in bits that a field of sdparm's covers, is
        # cut differently from it: a wrong byte, bit or width. (sdparm's ERWS covers our recovery
        # time limit, which is matched as sdparm's RTL: not checked here.)
        for position in sorted(set(ours_fields) - set(theirs)):
            across = [f"{theirs[other][0]} (byte {other[0]} bit {other[1]} width {other[2]})" for other in theirs
                      if bits_of(other) & bits_of(position)]
            if across:
                failed.append(f"{ours_fields[position]['name']} (byte {position[0]} bit {position[1]} width "
                              f"{position[2]}) is across sdparm's " + ", ".join(across))
        only_ours = [ours_fields[p]["name"] for p in sorted(set(ours_fields) - set(theirs))]
        only_theirs = [theirs[p][0] for p in sorted(set(theirs) - set(ours_fields))]
        alone = f"only tarvik-capture: {', '.join(only_ours) or '-'}; only sdparm: {', '.join(only_theirs) or '-'}"
        if failed:
            more = f"\n  and {len(failed) - 12} more" if len(failed) > 12 else ""
            report(False, f"{page}: {len(failed)} fields differ ({len(matched)} placed alike):\n  "
                   + "\n  ".join(failed[:12]) + more)
        elif len(matched) < MIN_MATCHED:
            report(False, f"{page}: only {len(matched)} fields matched by position ({alone})")
        else:
            checked += 1
            total += len(matched)
            # A page control that neither tool got values of (the saved values, where the drive
            # cannot save) is named as such, not counted as checked.
            values = ", ".join(f"{control} {compared[control]}" if compared[control]
                               else f"{control} reported by neither" for control in CONTROLS)
            report(True, f"{page}: {len(matched)} fields placed alike, all equal to sdparm's (values compared: "
                         f"{values}; {alone})")
    if checked == 0:
        report(False, f"{name}: no page checked against sdparm ({sdparm_err})")
    else:
        print(f"note {name}: {total} fields matched on {checked} pages; sdparm {sdparm_err}")
    for page in left_out:
        print(f"note {name}: sdparm page {page} not compared")


def text_rows(device):
    """The rows that tarvik-capture --show prints for a device, made from its --show-json entry:
    the name, then the four values (decimal; a changeable mask of several bytes in hexadecimal)."""
    rows = []
    for page in device["pages"]:
        for field in page["fields"]:
            values = []
            for control in CONTROLS:
                value = field[control]
                if value is None:
                    values.append("-")
                elif control == "changeable" and field["bytes"] > 1:
                    values.append(f"0x{value:0{2 * field['bytes']}x}")
                else:
                    values.append(str(value))
            rows.append((field["name"], values))
    return rows


def check_text(out, devices, report):
    """The text of --show holds the fields and values of --show-json, device by device."""
    try:
        with open(f"{out}/g5-show.txt", encoding="utf-8") as show:
            lines = show.read().splitlines()
    except OSError as error:
        report(False, f"g5-show.txt unreadable: {error}")
        return
    # A field row: four blanks, the name padded to 40 columns, four values of 12 columns each.
    got = [(line[4:44].rstrip(), line[44:].split()) for line in lines
           if line.startswith("    ") and not line.startswith("    field ")]
    want = [row for device in devices for row in text_rows(device)]
    if got == want and want:
        report(True, f"g5-show.txt: the {len(want)} fields of g5-show.json with the same values")
    else:
        wrong = next((f"{w} against {g}" for w, g in zip(want, got) if w != g), "")
        report(False, f"g5-show.txt: {len(got)} field rows, {len(want)} in g5-show.json; first difference: {wrong}")


def main():
    out = sys.argv[1]
    failures = 0

    def report(ok, text):
        nonlocal failures
        print(("PASS " if ok else "FAIL ") + "show: " + text)
        failures += 0 if ok else 1

    try:
        enumeration = read_enumeration(f"{out}/sdparm-enumerate")
    except OSError as error:
        report(False, f"sdparm-enumerate unreadable: {error}")
        enumeration = {}
    if not any(entry[2] for entry in enumeration.values()):
        report(False, "sdparm --enumerate placed no field")
    try:
        with open(f"{out}/g5-show.json", encoding="utf-8") as show:
            devices = json.load(show)["devices"]
    except (OSError, ValueError, KeyError) as error:
        report(False, f"g5-show.json unreadable: {error}")
        devices = []
    # The generation-5 model numbers the (host, channel) pairs in ascending order as channels.
    with open(f"{out}/targets", encoding="utf-8") as targets:
        addresses = sorted((line.split()[1] for line in targets if line.strip()),
                           key=lambda a: tuple(int(n) for n in a.split(":")))
    channels = {}
    for address in addresses:
        channels.setdefault(tuple(address.split(":")[:2]), len(channels))
    by_place = {(channels[tuple(a.split(":")[:2])], int(a.split(":")[2])): a for a in addresses}
    seen = set()
    for device in devices:
        address = by_place.get((device["channel"], device["target"]))
        if address is None:
            report(False, f"channel {device['channel']} target {device['target']}: no such target")
            continue
        seen.add(address)
        check_device(out, device, address, enumeration, report)
    if devices:
        check_text(out, devices, report)
    for address in addresses:
        if address not in seen:
            report(False, f"{address}: not in tarvik-capture's output")
    print(f"show: {failures} failed")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
