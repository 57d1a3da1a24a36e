#!/usr/bin/python3
"""Checks that every #include in the tree points where the layer table allows.

usage: check_layers.py [ROOT [TABLE]]   (defaults: the repository, scripts/layers.txt)

Also refused: the standard assert headers in product code (its checks are
AVQ_ASSERT, which the build's AVQ_ASSERTS option governs), a cycle among
the modules of one folder (a module is a .h/.cpp pair with the same stem; A
depends on B when A.h or A.cpp includes B.h), and a header that declares a
function which another module's source defines: such a declaration hides a
dependency from the two checks before it. Declarations with C linkage are
left alone: they are the game's interface, which the library defines.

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
HEADERS = ('.h', '.hpp')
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


def source_files(root, tops):
    """Each source file below the top folders, in a stable order, as (its path
    on disk, its path from the root with forward slashes)."""
    for top in sorted(tops):
        for folder, dirs, files in os.walk(os.path.join(root, top)):
            dirs.sort()
            for name in sorted(files):
                if name.endswith(SOURCES):
                    full = os.path.join(folder, name)
                    yield full, os.path.relpath(full, root).replace(os.sep, '/')


def check(root, rules):
    tops = {k.split('/')[0] for k in rules}
    problems = []
    for full, path in source_files(root, tops):
        key = rule_of(rules, path)
        if key is None:
            problems.append(f'{path}: no rule in the layer table for this folder')
            continue
        allowed = allowed_set(rules, key)
        product = path.split('/')[0] not in NOT_PRODUCT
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
                    if os.path.exists(os.path.join(os.path.dirname(full), target)):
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


RAW_STRING = re.compile(r'R"([^(\s"]*)\(')
TOKEN = re.compile(r'[A-Za-z_]\w*|::|""|\S')
NAME = re.compile(r'[A-Za-z_]\w*$')
# Heads of statements that declare no free function of their own.
NOT_A_FUNCTION = {'typedef', 'using', 'template', 'friend', 'static', 'static_assert', 'class', 'struct',
                  'union', 'enum', 'namespace', 'return'}
# Words before a parenthesis that are no function's name.
NOT_A_NAME = {'if', 'for', 'while', 'switch', 'return', 'sizeof', 'alignof', 'alignas', 'decltype', 'noexcept',
              'static_assert', 'void', 'bool', 'char', 'int', 'short', 'long', 'signed', 'unsigned', 'float',
              'double', 'auto', 'const', 'volatile', 'throw', 'new', 'delete', 'requires', '__attribute__',
              '__declspec'}
# Stands for the declarators after a type's or a variable's body.
DECLARATORS = '='


def stripped(text):
    """The text without comments, literals and preprocessor lines, which
    would otherwise feed braces, parentheses and names to the scan below."""
    out, i, n, line_start = [], 0, len(text), True
    while i < n:
        c = text[i]
        if line_start and c == '#':
            while i < n and text[i] != '\n':
                i += 2 if text.startswith('\\\n', i) else 1
            continue
        if text.startswith('//', i):
            end = text.find('\n', i)
            i = n if end < 0 else end
            continue
        if text.startswith('/*', i):
            end = text.find('*/', i + 2)
            i = n if end < 0 else end + 2
            out.append(' ')
            continue
        raw = RAW_STRING.match(text, i)
        if raw and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == '_')):
            end = text.find(')' + raw.group(1) + '"', raw.end())
            i = n if end < 0 else end + len(raw.group(1)) + 2
            out.append(' "" ')
            continue
        if c == "'" and i > 0 and text[i - 1].isalnum():  # a digit separator
            i += 1
            continue
        if c in '"\'':
            j = i + 1
            while j < n and text[j] not in (c, '\n'):
                j += 2 if text[j] == '\\' else 1
            i = j + 1
            out.append(' "" ')
            continue
        if c == '\n':
            line_start = True
        elif not c.isspace():
            line_start = False
        out.append(c)
        i += 1
    return ''.join(out)


def namespace_statements(text):
    """Each statement at namespace scope as (namespace, C linkage, tokens, has
    a body): its tokens run to the ';' that ends it or the '{' that opens its
    body, whose contents are skipped. Nothing inside an anonymous namespace
    is yielded: it is the source's own."""
    tokens = TOKEN.findall(stripped(text))
    scopes = []  # (names, C linkage); names is None for an anonymous namespace
    head, i = [], 0

    def where():
        names = [s[0] for s in scopes]
        if any(n is None for n in names):
            return None, False
        return '::'.join(p for n in names for p in n), any(s[1] for s in scopes)

    while i < len(tokens):
        t = tokens[i]
        i += 1
        if t == '}':
            if scopes:
                scopes.pop()
            head = []
        elif t == ';':
            space, linkage = where()
            if head and space is not None:
                yield space, linkage or head[:2] == ['extern', '""'], head, False
            head = []
        elif t == '{' and head[:1] == ['namespace']:
            names = [p for p in head[1:] if p not in ('::', 'inline')]
            scopes.append((names or None, False))
            head = []
        elif t == '{' and head == ['extern', '""']:
            scopes.append(([], True))
            head = []
        elif t == '{':
            depth = 1
            while i < len(tokens) and depth:
                depth += {'{': 1, '}': -1}.get(tokens[i], 0)
                i += 1
            space, linkage = where()
            if head and space is not None:
                yield space, linkage, head, True
            # A type's or a variable's body may be followed by declarators.
            ends_here = not head or ('=' not in head and head[0] not in ('class', 'struct', 'union', 'enum', 'typedef'))
            head = [] if ends_here else [DECLARATORS]
        else:
            head.append(t)


def function_name(tokens):
    """The unqualified name of the free function a statement declares or
    defines, or None: a member defined outside its class (Type::name), an
    operator, a variable, a macro's use without a return type are none."""
    if tokens[0] in NOT_A_FUNCTION or tokens[0] == DECLARATORS:
        return None
    angle = 0
    for k, t in enumerate(tokens):
        if t == '<':
            angle += 1
        elif t == '>':
            angle -= 1
        elif angle > 0:
            continue
        elif t == '=':
            return None
        elif t == '(':
            if k < 2:
                return None
            name, before = tokens[k - 1], tokens[k - 2]
            if not NAME.match(name) or name in NOT_A_NAME or before in ('::', 'operator', '~'):
                return None
            return name
    return None


def module_of(path):
    return os.path.splitext(path)[0]


def check_declarations(root, rules):
    """Product headers that declare a function which only other modules'
    sources define. A function is known by its namespace and name: an
    overload that the header's own module defines keeps the declaration its
    own."""
    declared, defined = [], {}
    for file, path in source_files(root, {k.split('/')[0] for k in rules} - set(NOT_PRODUCT)):
        header = path.endswith(HEADERS)
        with open(file, encoding='utf-8', errors='replace') as source:
            text = source.read()
        for space, linkage, tokens, body in namespace_statements(text):
            function = function_name(tokens)
            if function is None:
                continue
            full = f'{space}::{function}' if space else function
            if body:
                defined.setdefault(full, set()).add(path)
            elif header and not linkage:
                declared.append((path, full))
    problems = []
    for path, full in declared:
        sources = defined.get(full, set())
        if not sources or any(module_of(s) == module_of(path) for s in sources):
            continue
        problems.append(f'{path}: declares {full}, which {", ".join(sorted(sources))} defines; '
                        'declare it in that module\'s own header')
    return sorted(set(problems))


def main(argv):
    here = os.path.dirname(os.path.abspath(__file__))
    root = argv[1] if len(argv) > 1 else os.path.dirname(here)
    table = argv[2] if len(argv) > 2 else os.path.join(here, 'layers.txt')
    try:
        rules = read_table(table)
    except (OSError, ValueError) as e:
        print(f'check_layers: {e}', file=sys.stderr)
        return 2
    problems = check(root, rules) + check_cycles(root, rules) + check_declarations(root, rules)
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == '__main__':
    sys.exit(main(sys.argv))
