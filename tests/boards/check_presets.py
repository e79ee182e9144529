#!/usr/bin/env python3
"""The presets (CMakePresets.json) against the board table (boards.txt): a preset file cannot
read the table, so this check holds them to it. Every board has its configure preset (BOARD set
to it, the target toolchain), its build preset, its test preset (the host tree's tests labelled
board:BOARD) and its workflow preset; no preset sets a BOARD that the table lacks.

    check_presets.py BOARDS.txt CMakePresets.json

Exits 0 when they agree, 1 with one line per disagreement."""
import json
import sys


def table_boards(path):
    boards = []
    with open(path) as f:
        for line in f:
            if line.strip() and not line.startswith("#"):
                boards.append(line.split()[0])
    return boards


def problems(boards, presets):
    out = []
    configure = {p["name"]: p for p in presets.get("configurePresets", [])}
    build = {p["name"]: p for p in presets.get("buildPresets", [])}
    test = {p["name"]: p for p in presets.get("testPresets", [])}
    workflow = {p["name"]: p for p in presets.get("workflowPresets", [])}
    for b in boards:
        c = configure.get(b)
        if not c:
            out.append(f"board {b}: no configure preset '{b}'")
        else:
            if c.get("cacheVariables", {}).get("BOARD") != b:
                out.append(f"configure preset '{b}': BOARD is not '{b}'")
            if c.get("inherits") != "target":
                out.append(f"configure preset '{b}': does not inherit 'target'")
        if build.get(b, {}).get("configurePreset") != b:
            out.append(f"board {b}: no build preset '{b}' of configure preset '{b}'")
        label = test.get(b, {}).get("filter", {}).get("include", {}).get("label")
        if label != f"^board:{b}$":
            out.append(f"board {b}: no test preset '{b}' of the label ^board:{b}$")
        steps = [s.get("name") for s in workflow.get(b, {}).get("steps", [])]
        if not steps or any(s != b for s in steps):
            out.append(f"board {b}: no workflow preset '{b}' of its own presets")
    for name, c in configure.items():
        board = c.get("cacheVariables", {}).get("BOARD")
        if board is not None and board not in boards:
            out.append(f"configure preset '{name}': BOARD '{board}' is not in the board table")
    return out


def main():
    if len(sys.argv) != 3:
        print("usage: check_presets.py BOARDS.txt CMakePresets.json", file=sys.stderr)
        return 2
    with open(sys.argv[2]) as f:
        presets = json.load(f)
    found = problems(table_boards(sys.argv[1]), presets)
    for p in found:
        print(f"{sys.argv[2]}: {p}")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
