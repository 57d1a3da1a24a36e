#!/usr/bin/python3
"""Checks that every #include in the tree points where the layer table allows.

usage: check_layers.py [ROOT [TABLE]]   (defaults: the repository, scripts/layers.txt)

Also refused: the standard assert headers in product code (its checks are
AVQ_ASSERT, which the build's AVQ_ASSERTS option governs), and a cycle among
the modules of one folder (a module is a .h/.cpp pair with the same stem; A
depends on B when A.h or A.cpp includes B.h).

Exits 0 when every include is allowed, 1 with one line per offence otherwise,
2 when the table cannot be read.
"""
import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
ASSERT_HEADER = re.compile(r'^\s*#\s*include\s*<(cassert|assert\.h)>')
SOURCES = ('.h', '.hpp', '.cpp', '.cc', '.c')
# Top folders that hold no product code.
NOT_PRODUCT = ('tests', 'bench')


def read_table(path):
    rules = {}
    with open(path, encoding='utf-8') as table:
        for number, line in enumerate(table, 1):
            line = line.split('#', 1)[0].strip()
            if not line:
                continue
            key, sep, names = line.partition(':')
            if not sep or not key.strip():
                raise ValueError(f'{path}:{number}: expected "folder: allowed folders"')
            rules[key.strip()] = names.split()
    return rules


def holds(key, path):
    """Whether a table key (folder, file or file glob) covers a path."""
    if any(c in key for c in '*?['):
        return fnmatch.fnmatch(path, key)
    return path == key or path.startswith(key + '/')


def rule_of(rules, path):
    keys = [k for k in rules if holds(k, path)]
    return max(keys, key=len) if keys else None


def is_folder_key(key):
    return not any(c in key for c in '*?[') and not key.endswith(SOURCES)


def reaches(rules, allowed, target):
    """Whether an allowed key covers the target: a folder key covers its own
    files and its subfolders, except a subfolder that is a key of its own."""
    owner = rule_of(rules, target)
    for a in allowed:
        if not holds(a, target):
            continue
        if owner != a and is_folder_key(owner) and owner.startswith(a + '/'):
            continue
        return True
    return False


def allowed_set(rules, key):
    """The key itself and everything its names allow, transitively."""
    seen, todo = set(), [key]
    while todo:
        k = todo.pop()
        if k in seen:
            continue
        seen.add(k)
        todo.extend(rules.get(k, []))
    return seen


def check(root, rules):
    tops = {k.split('/')[0] for k in rules}
    problems = []
    for top in sorted(tops):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if not name.endswith(SOURCES):
                    continue
                full = os.path.join(folder, name)
                path = os.path.relpath(full, root).replace(os.sep, '/')
                key = rule_of(rules, path)
                if key is None:
                    problems.append(f'{path}: no rule in the layer table for this folder')
                    continue
                allowed = allowed_set(rules, key)
                product = top not in NOT_PRODUCT
                with open(full, encoding='utf-8', errors='replace') as source:
                    for number, line in enumerate(source, 1):
                        if product and ASSERT_HEADER.match(line):
                            problems.append(f'{path}:{number}: includes <{ASSERT_HEADER.match(line).group(1)}>; '
                                            'product code checks with AVQ_ASSERT (core/assert.h)')
                            continue
                        m = INCLUDE.match(line)
                        if not m:
                            continue
                        target = m.group(1)
                        if '/' not in target:
                            if os.path.exists(os.path.join(folder, target)):
                                problems.append(f'{path}:{number}: "{target}" is not folder-qualified')
                            continue  # a library's own header
                        if target.split('/')[0] not in tops:
                            continue
                        if not reaches(rules, allowed, target):
                            problems.append(f'{path}:{number}: includes "{target}", which {key} may not')
    return problems


def module_graph(root, folder):
    """Each module of the folder and the modules of the same folder it includes."""
    graph = {}
    for name in sorted(os.listdir(os.path.join(root, folder))):
        stem, suffix = os.path.splitext(name)
        if suffix not in SOURCES or not os.path.isfile(os.path.join(root, folder, name)):
            continue
        needs = graph.setdefault(stem, set())
        with open(os.path.join(root, folder, name), encoding='utf-8', errors='replace') as source:
            for line in source:
                m = INCLUDE.match(line)
                if m and os.path.dirname(m.group(1)) == folder:
                    target = os.path.splitext(os.path.basename(m.group(1)))[0]
                    if target != stem:
                        needs.add(target)
    return graph


def cycles(graph):
    """The groups of modules that reach each other (strongly connected
    components of more than one module), each as one cycle through them."""
    index, low, stack, on_stack, groups = {}, {}, [], set(), []

    def visit(v):  # Tarjan's algorithm; folders are small enough to recurse
        index[v] = low[v] = len(index)
        stack.append(v)
        on_stack.add(v)
        for w in sorted(graph.get(v, ())):
            if w not in index:
                visit(w)
                low[v] = min(low[v], low[w])
            elif w in on_stack:
                low[v] = min(low[v], index[w])
        if low[v] == index[v]:
            group = set()
            while True:
                w = stack.pop()
                on_stack.discard(w)
                group.add(w)
                if w == v:
                    break
            if len(group) > 1:
                groups.append(group)

    for v in sorted(graph):
        if v not in index:
            visit(v)
    return [cycle_through(graph, g) for g in sorted(groups, key=min)]


def cycle_through(graph, group):
    """A shortest cycle from the group's first module back to itself."""
    start = min(group)
    paths, todo = {start: [start]}, [start]
    while todo:
        v = todo.pop(0)
        for w in sorted(graph[v] & group):
            if w == start:
                return paths[v] + [start]
            if w not in paths:
                paths[w] = paths[v] + [w]
                todo.append(w)
    return sorted(group)


def check_cycles(root, rules):
    problems = []
    for top in sorted({k.split('/')[0] for k in rules}):
        for folder, dirs, _ in os.walk(os.path.join(root, top)):
            dirs.sort()
            path = os.path.relpath(folder, root).replace(os.sep, '/')
            for cycle in cycles(module_graph(root, path)):
                problems.append(f'{path}: modules include each other in a cycle: {" -> ".join(cycle)}')
    return problems


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    root = argv[1] if len(argv) > 1 else os.path.dirname(here)
    table = argv[2] if len(argv) > 2 else os.path.join(here, 'layers.txt')
    try:
        rules = read_table(table)
    except (OSError, ValueError) as e:
        print(f'check_layers: {e}', file=sys.stderr)
        return 2
    problems = check(root, rules) + check_cycles(root, rules)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
