#!/usr/bin/env python3
"""Finds cycles among the repository's own files through #include "...".

A header and the source beside it with the same stem (X.h and X.cpp in one
folder) are one unit: X.cpp including Y.h while Y.cpp includes X.h is the
cycle that makes X and Y one piece that cannot be built, tested or
understood without the other. Includes in angle brackets are not ours and
are skipped; a quoted name that matches no file here is skipped too.

A name is looked up beside the including file first, then as a path suffix
anywhere in the tree (the include directories are not known here). A name
that several files match counts as an include of each, so that a cycle is
never missed.

A cycle that is known and waits for its owners' change can be listed in a
file given with --known: one cycle per line, its units (paths without the
extension) separated by blanks, "#" starting a comment. A listed cycle that
grows, or that is gone, fails the check as well, so the list only shrinks.

Usage: include_cycles.py ROOT [--exclude DIR]... [--known FILE]
Prints each cycle with the include lines that close it; exit status 1 when
there is a cycle not listed or a listed one not found, else 0.
"""

import argparse
import os
import re
import sys

EXTENSIONS = (".h", ".hpp", ".c", ".cc", ".cpp", ".cxx", ".inc")
INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')


def source_files(root, excluded):
    """Paths relative to root of every source file, outside build trees."""
    excluded = {os.path.realpath(e) for e in excluded}
    found = []
    for folder, dirs, files in os.walk(root):
        dirs[:] = sorted(
            d
            for d in dirs
            if not d.startswith(".")
            and os.path.realpath(os.path.join(folder, d)) not in excluded
            and not os.path.exists(os.path.join(folder, d, "CMakeCache.txt"))
        )
        for name in sorted(files):
            if name.endswith(EXTENSIONS):
                path = os.path.join(folder, name)
                found.append(os.path.relpath(path, root).replace(os.sep, "/"))
    return found


def includes(text):
    """(line number, quoted name) of each #include "..." line."""
    result = []
    for number, line in enumerate(text.splitlines(), 1):
        match = INCLUDE.match(line)
        if match:
            result.append((number, match.group(1)))
    return result


def unit(path):
    """The unit a file belongs to: its path without the extension."""
    return os.path.splitext(path)[0]


def resolve(includer, name, files, by_base):
    """The files that `#include "name"` in `includer` may mean."""
    beside = os.path.normpath(
        os.path.join(os.path.dirname(includer), name)).replace(os.sep, "/")
    if beside in files:
        return [beside]
    suffix = "/" + name.lstrip("./")
    return [
        f for f in by_base.get(os.path.basename(name), [])
        if f == name or f.endswith(suffix)
    ]


def graph(files, read):
    """Edges between units: {unit: {unit: (file, line, name)}}."""
    file_set = set(files)
    by_base = {}
    for f in files:
        by_base.setdefault(os.path.basename(f), []).append(f)
    edges = {unit(f): {} for f in files}
    for f in files:
        for line, name in includes(read(f)):
            for target in resolve(f, name, file_set, by_base):
                if unit(target) != unit(f):
                    edges[unit(f)].setdefault(unit(target), (f, line, name))
    return edges


def strongly_connected(edges):
    """Tarjan's components of more than one unit, iteratively."""
    index, low, on_stack, stack, result = {}, {}, set(), [], []
    counter = 0
    for start in sorted(edges):
        if start in index:
            continue
        work = [(start, iter(sorted(edges[start])))]
        index[start] = low[start] = counter
        counter += 1
        stack.append(start)
        on_stack.add(start)
        while work:
            node, children = work[-1]
            advanced = False
            for child in children:
                if child not in index:
                    index[child] = low[child] = counter
                    counter += 1
                    stack.append(child)
                    on_stack.add(child)
                    work.append((child, iter(sorted(edges[child]))))
                    advanced = True
                    break
                if child in on_stack:
                    low[node] = min(low[node], index[child])
            if advanced:
                continue
            work.pop()
            if work:
                parent = work[-1][0]
                low[parent] = min(low[parent], low[node])
            if low[node] == index[node]:
                component = []
                while True:
                    member = stack.pop()
                    on_stack.discard(member)
                    component.append(member)
                    if member == node:
                        break
                if len(component) > 1:
                    result.append(sorted(component))
    return sorted(result)


def one_cycle(edges, component):
    """A shortest cycle through the component's first unit, as units."""
    members = set(component)
    start = component[0]
    previous = {start: None}
    queue = [start]
    for node in queue:
        for child in sorted(edges[node]):
            if child not in members:
                continue
            if child == start:
                path = [node]
                while previous[path[-1]] is not None:
                    path.append(previous[path[-1]])
                return list(reversed(path)) + [start]
            if child not in previous:
                previous[child] = node
                queue.append(child)
    return [start]


def cycles(files, read):
    """Each cycle: (its units, the include lines that close one loop)."""
    edges = graph(files, read)
    found = []
    for component in strongly_connected(edges):
        path = one_cycle(edges, component)
        found.append((frozenset(component),
                      [edges[a][b] for a, b in zip(path, path[1:])]))
    return found


def known_cycles(text):
    """The unit sets of a --known file."""
    result = []
    for line in text.splitlines():
        units = line.split("#", 1)[0].split()
        if units:
            result.append(frozenset(units))
    return result


def check(files, read, known):
    """(report lines, failed) for the tree against the known cycles."""
    report, failed = [], False
    found = cycles(files, read)
    for units, loop in found:
        listed = units in known
        failed = failed or not listed
        report.append(("known include cycle of " if listed else
                       "include cycle of ") + " ".join(sorted(units)) + ":")
        for includer, line, name in loop:
            report.append('  %s:%d: #include "%s"' % (includer, line, name))
    for units in sorted(set(known) - {u for u, _ in found}, key=sorted):
        failed = True
        report.append("listed as known but not found (remove it from the "
                      "list): " + " ".join(sorted(units)))
    if not found:
        report.append("no include cycle among %d files" % len(files))
    return report, failed


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--exclude", action="append", default=[])
    parser.add_argument("--known")
    args = parser.parse_args(argv)

    def read(path):
        with open(os.path.join(args.root, path), encoding="utf-8",
                  errors="replace") as f:
            return f.read()

    known = []
    if args.known:
        with open(args.known, encoding="utf-8") as f:
            known = known_cycles(f.read())
    report, failed = check(source_files(args.root, args.exclude), read, known)
    print("\n".join(report))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
