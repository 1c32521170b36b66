#!/usr/bin/env python3
"""The calls between knot's source files, from the units' object files.

Usage:
    python3 tools/unit_graph.py BUILD_DIR [--dot]

Reads the defined and undefined symbols of every object of the units'
libraries (nm) and links each file to the files whose symbols it uses. Fails
(status 1) naming them when files call each other round in a circle, or when
a file calls up into a higher unit; with --dot, prints the graph of units
for Graphviz instead.
"""

import collections
import glob
import os
import subprocess
import sys

# From the bottom up, as CMakeLists.txt links them.
UNITS = ["base", "text", "terminal", "syntax", "view", "edit", "app"]


# The external symbols of an object, mangled (so without blanks): its
# undefined ones as ("U", name), the others as (kind, name).
def symbols(obj):
    out = subprocess.run(["nm", "-g", obj], capture_output=True, text=True, check=True).stdout
    for line in out.splitlines():
        parts = line.split()
        if len(parts) == 3:
            yield parts[1], parts[2]
        elif len(parts) == 2:
            yield parts[0], parts[1]


def file_graph(build):
    defined = collections.defaultdict(set)
    used = {}
    for obj in glob.glob(os.path.join(build, "CMakeFiles", "knot_*.dir", "src", "*", "*.cc.o")):
        name = obj.split(os.sep + "src" + os.sep, 1)[1][: -len(".cc.o")]
        used[name] = set()
        for kind, sym in symbols(obj):
            if kind == "U":
                used[name].add(sym)
            elif kind in "TDBR":
                defined[sym].add(name)
    graph = {name: set() for name in used}
    for name, syms in used.items():
        for sym in syms:
            # A symbol several files define (an inline, a template) is no call.
            if len(defined.get(sym, ())) == 1:
                (target,) = defined[sym]
                if target != name:
                    graph[name].add(target)
    return graph


def circles(graph):
    index, low, stack, on, found = {}, {}, [], set(), []
    counter = [0]

    def visit(v):
        index[v] = low[v] = counter[0]
        counter[0] += 1
        stack.append(v)
        on.add(v)
        for w in sorted(graph[v]):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            part = []
            while True:
                w = stack.pop()
                on.discard(w)
                part.append(w)
                if w == v:
                    break
            if len(part) > 1:
                found.append(sorted(part))

    sys.setrecursionlimit(10000)
    for v in sorted(graph):
        if v not in index:
            visit(v)
    return found


def unit(name):
    return name.split("/", 1)[0]


def main():
    if len(sys.argv) < 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    graph = file_graph(sys.argv[1])
    if not graph:
        print("no unit objects under " + sys.argv[1], file=sys.stderr)
        return 2
    if "--dot" in sys.argv[2:]:
        edges = sorted({(unit(a), unit(b)) for a in graph for b in graph[a] if unit(a) != unit(b)})
        print("digraph units {")
        for a, b in edges:
            print(f'  "{a}" -> "{b}";')
        print("}")
        return 0
    failed = False
    for part in circles(graph):
        print("files that call each other round: " + ", ".join(part))
        failed = True
    for a in sorted(graph):
        for b in sorted(graph[a]):
            if UNITS.index(unit(b)) > UNITS.index(unit(a)):
                print(f"{a} calls up into {b}")
                failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
