#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The worst stack depth of the checker's entry points, from the call graph
and frame sizes that GCC writes with -fstack-usage -fcallgraph-info=su.

    stack_depth.py NAME=FILE.ci ...

Prints, as Markdown, each function's own frame for every build, and for
every entry point the deepest chain of calls below it with its total. A call
through the CRC hook is counted as a call of the built-in CRC-32 (the
default); a hook of the caller's adds its own frame instead. Standard library
only.
"""

import re
import sys

ENTRY_POINTS = [
    "fwsv_begin",
    "fwsv_feed",
    "fwsv_finish",
    "fwsv_image_length",
    "fwsv_file_length",
    "fwsv_check_name",
    "fwsv_trailing_word",
    "fwsv_tag",
    "fwsv_crc32_update",
]
HOOK = "fwsv_crc32_update"

NODE = re.compile(r'node: \{ title: "([^"]+)" label: "([^"]*)"')
EDGE = re.compile(r'edge: \{ sourcename: "([^"]+)" targetname: "([^"]+)"')
FRAME = re.compile(r"\\n(\d+) bytes \((\w+)\)")


def short(title):
    # Static functions are titled "file:function".
    return title.rsplit(":", 1)[-1]


def read_graph(path):
    frames = {}
    calls = {}
    with open(path) as f:
        for line in f:
            node = NODE.search(line)
            if node:
                name = short(node.group(1))
                frame = FRAME.search(node.group(2))
                if name == "__indirect_call":
                    continue
                if frame is None:
                    continue  # a function of another unit: none is expected
                if frame.group(2) != "static":
                    sys.exit(f"stack_depth: {name} has a {frame.group(2)} frame in {path}")
                frames[name] = int(frame.group(1))
                continue
            edge = EDGE.search(line)
            if edge:
                source, target = short(edge.group(1)), short(edge.group(2))
                if target == "__indirect_call":
                    target = HOOK
                calls.setdefault(source, set()).add(target)
    for source, targets in calls.items():
        for target in targets:
            if target not in frames:
                sys.exit(f"stack_depth: {source} calls {target}, which is not in {path}")
    return frames, calls


def deepest(name, frames, calls, seen=()):
    """(total bytes, chain) of the deepest path from `name`."""
    if name in seen:
        sys.exit(f"stack_depth: recursion through {name}")
    best = (0, [])
    for callee in sorted(calls.get(name, ())):
        candidate = deepest(callee, frames, calls, seen + (name,))
        # On a tie the longer chain is shown: a callee that keeps everything
        # in registers (a frame of 0) is still on the way down.
        if candidate[0] > best[0] or (candidate[0] == best[0] and len(candidate[1]) > len(best[1])):
            best = candidate
    return frames[name] + best[0], [name] + best[1]


def main():
    builds = []
    for arg in sys.argv[1:]:
        label, path = arg.split("=", 1)
        builds.append((label,) + read_graph(path))
    header = "| function | " + " | ".join(b[0] for b in builds) + " |"
    print("Own frame of each function, bytes:\n")
    print(header)
    print("|---|" + "---:|" * len(builds))
    names = sorted(set().union(*(set(b[1]) for b in builds)))
    for name in names:
        row = [str(b[1][name]) if name in b[1] else "(inlined)" for b in builds]
        print(f"| `{name}` | " + " | ".join(row) + " |")
    print("\nDeepest call chain from each entry point: bytes in all (the functions it calls "
          "on that chain):\n")
    print(header)
    print("|---|" + "---:|" * len(builds))
    for entry in ENTRY_POINTS:
        cells = []
        for label, frames, calls in builds:
            total, chain = deepest(entry, frames, calls)
            cells.append(f"{total} ({' > '.join(chain[1:])})" if len(chain) > 1 else str(total))
        print(f"| `{entry}` | " + " | ".join(cells) + " |")
    worst = []
    for label, frames, calls in builds:
        total, chain = max(deepest(e, frames, calls) for e in ENTRY_POINTS)
        worst.append(f"{label}: {total} bytes ({' > '.join(chain)})")
    print("\nWorst depth: " + "; ".join(worst) + ".")


if __name__ == "__main__":
    main()
