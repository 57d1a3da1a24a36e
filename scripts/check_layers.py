#!/usr/bin/python3
"""Checks that every #include in the tree points where the layer table allows.

usage: check_layers.py [ROOT [TABLE]]   (defaults: the repository, scripts/layers.txt)

Exits 0 when every include is allowed, 1 with one line per offence otherwise,
2 when the table cannot be read.
"""
import fnmatch
import os
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"')
SOURCES = ('.h', '.hpp', '.cpp', '.cc', '.c')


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
                with open(full, encoding='utf-8', errors='replace') as source:
                    for number, line in enumerate(source, 1):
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
                        if not any(holds(a, target) for a in allowed):
                            problems.append(f'{path}:{number}: includes "{target}", which {key} may not')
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
    problems = check(root, rules)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
