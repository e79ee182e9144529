#!/usr/bin/env python3
"""The commands of one README section, as written: every line of its indented code blocks
that starts with a command (make, cp, build/host/zqimage, tools/run-qemu, qemu-system-aarch64,
the tools installed in $HOME/zq/bin),
continuation lines joined, trailing comments kept (the shell reads them as comments); and the
manifest block ("# NAME.txt" as its first line) written to OUTDIR/NAME.txt.
    extract.py README SECTION OUTDIR   (SECTION: the heading's text, up to its first colon)
Prints one command per line."""
import re
import sys

readme, section, outdir = sys.argv[1:4]
lines = open(readme, encoding="utf-8").read().split("\n")
inside = False
body = []
for line in lines:
    if line.startswith("## "):
        inside = line[3:].split(":")[0].strip() == section
        continue
    if inside:
        body.append(line)
if not body:
    sys.exit("no section '%s' in %s" % (section, readme))

# the indented blocks: runs of lines indented by at least 4 blanks more than the text around
blocks, block = [], []
for line in body + [""]:
    if re.match(r"^( {4,})\S", line) and (block or not line.lstrip().startswith("- ")):
        block.append(line)
    elif line.strip() == "" and block:
        block.append(line)
    else:
        if block:
            blocks.append(block)
        block = []
blocks = [[l for l in b if l.strip()] for b in blocks]

commands = re.compile(r"^(make|cp|build/host/zqimage|tools/run-qemu|qemu-system-aarch64"
                      r"|\$HOME/zq/bin/[a-z-]+)( |$)")
for b in blocks:
    if not b:
        continue
    indent = len(b[0]) - len(b[0].lstrip())
    text = [l[indent:] if len(l) >= indent else l.strip() for l in b]
    if text[0].startswith("# ") and text[0].endswith(".txt"):
        with open("%s/%s" % (outdir, text[0][2:]), "w") as f:
            f.write("\n".join(text) + "\n")
        continue
    joined, cur = [], ""
    for l in text:
        cur += l.strip() if cur else l
        if cur.endswith("\\"):
            cur = cur[:-1].rstrip() + " "
            continue
        joined.append(cur)
        cur = ""
    for c in joined:
        if commands.match(c):
            print(c)
