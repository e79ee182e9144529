#!/usr/bin/env python3
"""Comparisons of the QEMU boot tests (tests/qemu/lib.sh), over consoles as tools/run-qemu
reads them (its console reader is the one used here):

  boot_check.py loader-uart RAW
      what the loader wrote on its UART behind the greeting it prints through the firmware, CR
      LF as LF, up to the end of the reboot prompt's line; status 1 without greeting or prompt
  boot_check.py same-stop MESSAGE BOOT CHECK-ERR NAMED RUN-QEMU-ERR CHECK-JSON CHECK-OUT
      the boot's console (BOOT, as loader-uart wrote it) shows MESSAGE (lines separated by "\\n",
      '#' standing for a hexadecimal number); `zqimage check`'s standard error (CHECK-ERR) names
      the stop behind NAMED as MESSAGE's last lines, as run-qemu named the boot's stop on its
      standard error (RUN-QEMU-ERR) and as the check's JSON does, whose console is the check's
      output (CHECK-OUT); status 1 with the difference named
  boot_check.py handoff CHECK-JSON
      the memory descriptors and module ranges of `zqimage check`'s JSON, one a line, as the
      sample kernel reports them ("mem[I] BEGIN-END type T sub S", "mbi[I] BEGIN-END")
"""

import importlib.machinery
import importlib.util
import json
import os
import re
import sys

sys.dont_write_bytecode = True
_path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools", "run-qemu")
_loader = importlib.machinery.SourceFileLoader("run_qemu", _path)
run_qemu = importlib.util.module_from_spec(importlib.util.spec_from_loader("run_qemu", _loader))
_loader.exec_module(run_qemu)


def message_patterns(message):
    """MESSAGE's lines ("\\n" between them, '#' a hexadecimal number) as whole-line patterns."""
    return [re.compile("".join("[0-9a-f]+" if c == "#" else re.escape(c) for c in line) + r"\Z")
            for line in message.split("\\n")]


def shows_at(lines, i, patterns):
    return all(i + k < len(lines) and p.match(lines[i + k]) for k, p in enumerate(patterns))


def same_stop(message, boot, check_err, named, qemu_err, check_json, check_out):
    """None when the boot and the check name the same stop, else what differs."""
    want = message_patterns(message)
    with open(boot, encoding="utf-8", errors="surrogateescape") as f:
        lines = f.read().split("\n")
    if not any(shows_at(lines, i, want) for i in range(len(lines))):
        return "the boot's console does not show the message"
    with open(check_err, encoding="utf-8", errors="surrogateescape") as f:
        text = "\n" + f.read()      # (warnings about the loader's options may come first)
    at = text.find("\n" + named)
    if at < 0:
        return "check names no stop"
    stop = text[at + 1 + len(named):].rstrip("\n")
    # (lines of the tool's own behind the stop, naming what is involved, are not the loader's)
    stop = stop.split("\nzqimage: ")[0]
    n = stop.count("\n") + 1
    if not (n <= len(want) and shows_at(stop.split("\n"), 0, want[len(want) - n:])):
        return "check names another stop"
    with open(qemu_err, encoding="utf-8", errors="surrogateescape") as f:
        q = f.read()
    lead = "run-qemu: the loader stopped: "
    at_boot = q[q.rfind(lead) + len(lead):].rstrip("\n") if lead in q else None
    if at_boot != stop:
        return "run-qemu names the boot's stop %r, check %r" % (at_boot, stop)
    with open(check_json, encoding="utf-8") as f:
        j = json.load(f)
    if j["verdict"] != "stops" or j["stop_message"] != stop:
        return "check's JSON: verdict %s, stop %r" % (j["verdict"], j["stop_message"])
    with open(check_out, encoding="utf-8", errors="surrogateescape") as f:
        if j["console"] != f.read().split("\n")[:-1]:
            return "check's JSON console is not its output"
    return None


def handoff(check_json):
    with open(check_json, encoding="utf-8") as f:
        j = json.load(f)
    out = ["mem[%d] %x-%x type %d sub %d" % (i, d["begin"], d["end"], d["type_number"],
                                              d["sub_type"])
           for i, d in enumerate(j["kip"]["memory_descriptors"])]
    out += ["mbi[%d] %x-%x" % (m["index"], m["begin"], m["end"])
            for m in j["module_information"]["modules"]]
    return "".join(line + "\n" for line in out)


def main(argv):
    what, args = (argv[0], argv[1:]) if argv else ("", [])
    if what == "loader-uart" and len(args) == 1:
        with open(args[0], "rb") as f:
            uart = run_qemu.loader_uart(f.read())
        if uart is None:
            return 1
        sys.stdout.buffer.write(uart)
        return 0
    if what == "same-stop" and len(args) == 7:
        why = same_stop(*args)
        if why:
            print(why, file=sys.stderr)
        return 1 if why else 0
    if what == "handoff" and len(args) == 1:
        sys.stdout.write(handoff(args[0]))
        return 0
    sys.stderr.write(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
