#!/usr/bin/env python3
"""Checks a memory map drawing of `zqimage check --svg` against the hand-off of the same check
(its --json) and against the PNG that rsvg-convert rendered of it:

    check_map.py SVG JSON PNG [--max-height N]

- the drawing is well-formed XML, and the PNG has the drawing's size;
- every region of the region list, the KIP, every module of the module information record
  that lies in a module area, and every hole in the RAM that regions do not fill is drawn: a group whose
  title is "NAME [0xBEGIN, 0xEND)" (END one past the last byte) holding a rectangle at least
  4 units high and wide, filled with the legend's colour of the region's type, and a label
  naming it, which lies on the rectangle or is tied to it by a leader line from the
  rectangle's edge to the label; or, a region of a run of regions of one name, drawn as one: a
  group titled "N x NAME [0xBEGIN, 0xEND)" that holds it and N-1 others of that name and
  nothing else, with the checks above;
- the summary line counts the RAM ranges, the regions and the modules drawn in rows;
- in the PNG, the pixel at the middle of each region's and module's rectangle has the
  rectangle's colour (nothing drawn over it);
- the regions of the address bar lie in address order from top to bottom, the module rows in
  address order column by column;
- no two texts overlap (monospace boxes estimated generously), none leaves the drawing;
- with --max-height: the drawing is at most N units high (readable without scrolling far).
"""
import json
import re
import struct
import sys
import xml.etree.ElementTree as E
import zlib

NS = "{http://www.w3.org/2000/svg}"
MIN = 4.0
# monospace: advance 0.6 of the font size; a box from the baseline 0.8 up and 0.2 down
ADVANCE, ASCENT, DESCENT = 0.62, 0.8, 0.2

failures = []


def fail(msg):
    failures.append(msg)


def num(v, default=0.0):
    return float(v) if v is not None else default


def read_png(path):
    """The rows of pixels of an 8-bit RGB or RGBA PNG file, not interlaced (what rsvg-convert
    writes): width, height, bytes per pixel, rows."""
    data = open(path, "rb").read()
    pos, idat = 8, []
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
            assert depth == 8 and ctype in (2, 6) and not interlace, "PNG of another kind"
        elif kind == b"IDAT":
            idat.append(body)
        pos += 12 + n
    bpp = 3 if ctype == 2 else 4
    raw = zlib.decompress(b"".join(idat))
    stride = w * bpp
    rows, prev = [], bytearray(stride)
    for y in range(h):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        if f == 1:
            for i in range(bpp, stride):
                line[i] = (line[i] + line[i - bpp]) & 255
        elif f == 2:
            line = bytearray((a + b) & 255 for a, b in zip(line, prev))
        elif f == 3:
            for i in range(stride):
                line[i] = (line[i] + (((line[i - bpp] if i >= bpp else 0) + prev[i]) >> 1)) & 255
        elif f == 4:
            for i in range(stride):
                a = line[i - bpp] if i >= bpp else 0
                b, c = prev[i], prev[i - bpp] if i >= bpp else 0
                pa, pb, pc = abs(b - c), abs(a - c), abs(a + b - 2 * c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return w, h, bpp, rows


def main():
    args = sys.argv[1:]
    max_height = None
    if "--max-height" in args:
        i = args.index("--max-height")
        max_height = float(args[i + 1])
        del args[i:i + 2]
    svg_path, json_path, png_path = args
    root = E.parse(svg_path).getroot()
    handoff = json.load(open(json_path))
    width, height = num(root.get("width")), num(root.get("height"))
    base_size = num(root.get("font-size"), 16)

    with open(png_path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        fail("the PNG is none")
    elif struct.unpack(">II", head[16:24]) != (round(width), round(height)):
        fail("the PNG is %dx%d, the drawing %gx%g" % (struct.unpack(">II", head[16:24]) + (width, height)))
    if max_height is not None and height > max_height:
        fail("the drawing is %g high, more than %g" % (height, max_height))

    # texts with their estimated boxes (the font size inherited down the tree)
    texts = []

    def walk(el, size):
        size = num(el.get("font-size"), size)
        if el.tag == NS + "text":
            s = "".join(el.itertext())
            x, y = num(el.get("x")), num(el.get("y"))
            w = ADVANCE * size * len(s)
            anchor = el.get("text-anchor", "start")
            x0 = x - w if anchor == "end" else x - w / 2 if anchor == "middle" else x
            texts.append({"s": s, "box": (x0, y - ASCENT * size, x0 + w, y + DESCENT * size), "el": el})
        for c in el:
            walk(c, size)

    walk(root, base_size)
    for t in texts:
        x0, y0, x1, y1 = t["box"]
        if x0 < 0 or y0 < 0 or x1 > width or y1 > height:
            fail("text %r leaves the drawing (%.0f,%.0f)-(%.0f,%.0f)" % (t["s"], x0, y0, x1, y1))
    boxes = sorted(texts, key=lambda t: t["box"][1])
    for i, a in enumerate(boxes):
        for b in boxes[i + 1:]:
            if b["box"][1] >= a["box"][3]:
                break
            if a["box"][0] < b["box"][2] and b["box"][0] < a["box"][2]:
                fail("texts %r and %r overlap" % (a["s"], b["s"]))

    # the legend: a rectangle followed by its text
    legend = {}
    kids = list(root.iter())
    for i, el in enumerate(kids[:-1]):
        if el.tag == NS + "rect" and kids[i + 1].tag == NS + "text" and el.get("fill", "").startswith("#"):
            legend.setdefault(kids[i + 1].text, el.get("fill"))

    groups = {}
    for g in root.iter(NS + "g"):
        t = g.find(NS + "title")
        if t is not None:
            groups.setdefault(t.text, []).append(g)

    def kind(r):
        n = r["name"].lstrip(".")
        if r["type"] == "Kern":
            return "kernel"
        if r["type"] == "Mempgr":
            return "pager"
        if r["type"] == "Root":
            return {"Module": "modules", "mbi_rt": "module record"}.get(n, "root task")
        if r["type"] == "Arch" or n.startswith("efi"):
            return "firmware"
        if r["type"] == "Boot":
            return "loader"
        if r["type"] == "Info":
            return "KIP"
        return "other"

    # what must be drawn: (name, begin, end, kind or None, where)
    want = []
    areas = []
    for r in handoff["regions"]:
        want.append((r["name"].lstrip("."), r["begin"], r["end"] + 1, kind(r), "bar"))
        if kind(r) == "modules":
            areas.append((r["begin"], r["end"] + 1))
    if handoff["kip"]:
        want.append(("KIP", handoff["kip"]["address"], handoff["kip"]["address"] + 4096, "KIP", "bar"))
    for m in (handoff["module_information"] or {"modules": []})["modules"]:
        if any(b <= m["begin"] and m["end"] <= e for b, e in areas):
            want.append((m["command_line"].split()[0] if m["command_line"] else "", m["begin"], m["end"], "modules", "row"))
    # the holes: from the lowest to the highest address drawn, what is not RAM, unless regions
    # fill it all
    ram = sorted((r["begin"], r["end"] + 1) for r in handoff["ram"])
    regions = sorted((b, e) for _, b, e, _, where in want if where == "bar")
    ends = regions + ram
    at = min(b for b, _ in ends)

    def filled(a, e):
        for b0, e0 in regions:
            if b0 <= a < e0:
                a = e0
        return a >= e

    for b, e in ram + [(max(e for _, e in ends), None)]:
        if at < b and not filled(at, b):
            want.append(("no RAM", at, b, None, "bar"))
        at = max(at, e or 0)
    if not any(w[4] == "row" for w in want) and handoff["module_information"]:
        fail("no module of the record is drawn in its area")

    runs = []
    for t in groups:
        m = re.fullmatch(r"(\d+) x (.*) \[0x([0-9a-f]+), 0x([0-9a-f]+)\)", t)
        if m:
            runs.append((m.group(2), int(m.group(3), 16), int(m.group(4), 16), int(m.group(1)), t))
    for name, rb, re_, n, t in runs:
        inside = [w for w in want if w[4] == "bar" and rb <= w[1] and w[2] <= re_]
        if len(inside) != n or any(w[0] != name for w in inside):
            fail("%s: it holds %s" % (t, ", ".join(w[0] for w in inside)))

    placed = {"bar": [], "row": []}
    solid = []
    for name, b, e, k, where in want:
        title = "%s [0x%x, 0x%x)" % (name, b, e)
        gs = groups.get(title, [])
        run = [t for rname, rb, re_, n, t in runs if rname == name and rb <= b and e <= re_]
        if not gs and run:
            g = groups[run[0]][0]
        elif not gs:
            fail("%s is not drawn (no group titled %r)" % (name, title))
            continue
        else:
            g = gs.pop(0)
        rects = [r for r in g.iter(NS + "rect")]
        if not rects:
            fail("%s: no rectangle" % title)
            continue
        r = rects[0]
        x, y, w, h = (num(r.get(a)) for a in ("x", "y", "width", "height"))
        if h < MIN or w < MIN:
            fail("%s: drawn %gx%g, less than %g" % (title, w, h, MIN))
        if k is not None and legend.get(k) != r.get("fill"):
            fail("%s: filled %s, the legend's %s is %s" % (title, r.get("fill"), k, legend.get(k)))
        labels = [t for t in texts if t["el"] in set(g.iter(NS + "text")) and name in t["s"]]
        if not labels:
            fail("%s: no label naming it" % title)
            continue
        lx0, ly0, lx1, ly1 = labels[0]["box"]
        leaders = [p for p in g.iter() if p.tag in (NS + "polyline", NS + "line")]
        if leaders:
            p = leaders[0]
            if p.tag == NS + "line":
                pts = [(num(p.get("x1")), num(p.get("y1"))), (num(p.get("x2")), num(p.get("y2")))]
            else:
                pts = [tuple(map(float, q.split(","))) for q in p.get("points").split()]
            (sx, sy), (ex, ey) = pts[0], pts[-1]
            if not (abs(sx - (x + w)) <= 1 or abs(sx - x) <= 1) or not (y - 0.5 <= sy <= y + h + 0.5):
                fail("%s: the leader line does not start at its rectangle" % title)
            if not (lx0 - 8 <= ex <= lx0 + 1 or lx1 - 1 <= ex <= lx1 + 8) or not (ly0 - 2 <= ey <= ly1 + 2):
                fail("%s: the leader line does not end at its label" % title)
        elif not (y - 2 <= (ly0 + ly1) / 2 <= y + h + 2):
            fail("%s: its label is neither on it nor tied to it" % title)
        placed[where].append((b, e, x, y, title))
        if k is not None and g.find(NS + "title").text == title:
            solid.append((title, x + w / 2, y + h / 2, r.get("fill")))

    bar = sorted((p for p in placed["bar"] if p[4].split(" [")[0] != "KIP"), key=lambda p: (p[0], p[1]))
    for a, b in zip(bar, bar[1:]):
        if a[1] <= b[0] and b[3] < a[3]:
            fail("%s is drawn above %s" % (b[4], a[4]))
    rows = sorted(placed["row"])
    for a, b in zip(rows, rows[1:]):
        if (b[2], b[3]) <= (a[2], a[3]):
            fail("module row %s is not after %s" % (b[4], a[4]))

    rows_drawn = sum(1 for w in want if w[4] == "row")
    summary = "of RAM in %d range%s, %d region%s, %d module%s" % (
        len(handoff["ram"]), "" if len(handoff["ram"]) == 1 else "s",
        len(handoff["regions"]), "" if len(handoff["regions"]) == 1 else "s",
        rows_drawn, "" if rows_drawn == 1 else "s")
    if not any(summary in t["s"] for t in texts):
        fail("no summary line %r" % summary)

    pw, ph, bpp, pixels = read_png(png_path)
    for title, cx, cy, fill in solid:
        px, py = int(cx), int(cy)
        got = tuple(pixels[py][px * bpp:px * bpp + 3]) if px < pw and py < ph else None
        want_rgb = tuple(int(fill[i:i + 2], 16) for i in (1, 3, 5))
        if got is None or any(abs(a - b) > 2 for a, b in zip(got, want_rgb)):
            fail("%s: the PNG shows %s in its middle, not %s" % (title, got, fill))

    for f in failures[:40]:
        print("check_map: " + f, file=sys.stderr)
    if len(failures) > 40:
        print("check_map: ... %d faults in all" % len(failures), file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
