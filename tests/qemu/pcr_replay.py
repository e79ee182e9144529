#!/usr/bin/python3
"""The PCR 9 and 12 values of a measured boot, replayed from the image file without the image
tool's or the loader's code: the measurements as docs/measured-boot.md lists them, the modules'
bytes read where `zqimage list --json` says they lie in the file, each extension
PCR = H(PCR || H(data)) from zero in Python's hashlib.
  pcr_replay.py IMAGE LIST.json BANK...   prints "pcr 9 BANK HEX" and "pcr 12 BANK HEX" lines"""
import hashlib
import json
import sys


def replay(image, listing, banks):
    with open(image, "rb") as f:
        data = f.read()
    with open(listing, encoding="utf-8") as f:
        j = json.load(f)
    # (pcr, bytes): the loader's command line, then each module's data, name and command line
    measured = [(12, (j["loader_command_line"] or "").encode())]
    for m in j["modules"]:
        measured.append((9, data[m["offset"]:m["offset"] + m["size"]]))
        measured.append((12, (m["name"] or "").encode()))
        measured.append((12, (m["command_line"] or "").encode()))
    lines = []
    for pcr in (9, 12):
        for bank in banks:
            value = bytes(hashlib.new(bank).digest_size)
            for p, b in measured:
                if p == pcr:
                    value = hashlib.new(bank, value + hashlib.new(bank, b).digest()).digest()
            lines.append("pcr %d %s %s" % (pcr, bank, value.hex()))
    return lines


if __name__ == "__main__":
    print("\n".join(replay(sys.argv[1], sys.argv[2], sys.argv[3:])))
