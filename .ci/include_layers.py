#!/usr/bin/env python3
"""Checks that the includes inside a module run one way, down the order of its folders that the
design note states, so the order a newcomer reads there is the order the code keeps.

The note states it in a fenced block whose language is `layers`, one line a module:

    runner/src: entry.cpp > execution > formats > command_line | platform
    harness/src: contract > sandbox | process > system
    harness/sandbox.hpp: sandbox

A `<module>/src:` line lists the module's layers from the top down, separated by `>`; the names of
one layer (folders below `src/`, or files directly in it) are separated by `|` and may not include
each other. Every source of the module must stand in a layer. A line whose key is an include path
(`harness/sandbox.hpp`) places a public header of the module in one of its layers. A source may
include from its own layer (its own name, not a sibling's) and from those below it; an include
of anything else in the tree (another module, the system) is not judged.

Usage: include_layers.py [NOTE]      exit status 1 and one line per include that runs against
                                      the order, or per source outside every layer
"""

import os
import re
import subprocess
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.MULTILINE)
SOURCE_EXTENSIONS = (".cpp", ".hpp")


def layer_blocks(note_text):
    blocks = re.findall(r"^```layers\n(.*?)^```", note_text, re.MULTILINE | re.DOTALL)
    return [line.strip() for block in blocks for line in block.splitlines() if line.strip()]


def parse(lines):
    """{src folder: [[names of a layer], ...]} and {public include path: (src folder, name)}."""
    orders, public = {}, {}
    for line in lines:
        key, _, value = line.partition(":")
        key, value = key.strip(), value.strip()
        if key.endswith("/src"):
            orders[key] = [[name.strip() for name in layer.split("|")]
                           for layer in value.split(">")]
        else:
            public[key] = value
    placed = {}
    for include, name in public.items():
        module = include.split("/")[0]
        placed[include] = (module + "/src", name)
    return orders, placed


def rank(order, name):
    for index, layer in enumerate(order):
        if name in layer:
            return index
    return None


def tracked_sources():
    listing = subprocess.run(["git", "ls-files", "-z"], capture_output=True, check=True).stdout
    return [name for name in listing.decode().split("\0") if name.endswith(SOURCE_EXTENSIONS)]


def check(note):
    with open(note, encoding="utf-8") as file:
        orders, public = parse(layer_blocks(file.read()))
    problems = []
    for src, order in orders.items():
        for include, (module_src, name) in public.items():
            if module_src == src and rank(order, name) is None:
                problems.append("%s: `%s` is placed in `%s`, which is no layer of %s"
                                % (note, include, name, src))
    for source in tracked_sources():
        src = next((folder for folder in orders if source.startswith(folder + "/")), None)
        if src is None:
            continue
        order = orders[src]
        own = os.path.relpath(source, src).split(os.sep)[0]
        own_rank = rank(order, own)
        if own_rank is None:
            problems.append("%s: stands in no layer of %s (%s)" % (source, src, note))
            continue
        with open(source, encoding="utf-8", errors="replace") as file:
            text = file.read()
        for include in INCLUDE.findall(text):
            beside = os.path.normpath(os.path.join(os.path.dirname(source), include))
            if include in public and public[include][0] == src:
                target = public[include][1]
            elif os.path.isfile(beside) and beside.startswith(src + "/"):
                target = os.path.relpath(beside, src).split(os.sep)[0]
            elif os.path.isfile(os.path.join(src, include)):
                target = include.split("/")[0]
            else:
                continue
            target_rank = rank(order, target)
            if target_rank is None or target == own:
                continue
            if target_rank < own_rank:
                problems.append("%s: includes \"%s\" of `%s`, above `%s`"
                                % (source, include, target, own))
            elif target_rank == own_rank:
                problems.append("%s: includes \"%s\" of `%s`, beside `%s` in one layer"
                                % (source, include, target, own))
    return problems


def main():
    note = sys.argv[1] if len(sys.argv) > 1 else "docs/design.md"
    problems = check(note)
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
