#!/usr/bin/python3
"""Prints the build targets the ThreadSanitizer pass needs: the test programs
holding a test that a line of tests/threaded_tests.txt matches, every other
program of their folders (helpers they start), the deliverables and the
tools. The rest of the suite is not built in that tree."""
import glob
import os
import re
import sys

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
with open(os.path.join(root, 'tests', 'threaded_tests.txt')) as f:
    patterns = [re.compile(l.strip()) for l in f if l.strip() and not l.startswith('#')]

folders = set()
for source in glob.glob(os.path.join(root, 'tests', '**', '*.cpp'), recursive=True):
    with open(source, errors='replace') as f:
        text = f.read()
    for m in re.finditer(r'\b(?:TEST|TEST_F|TEST_P|TYPED_TEST)\(\s*(\w+)\s*,\s*(\w+)', text):
        name = m.group(1) + '.' + m.group(2)
        # Parameterised tests run as Prefix/Suite.Name/param.
        if any(p.search(name) or p.search('x/' + name) for p in patterns):
            folders.add(os.path.dirname(source))
            break

targets = {'aviqor', 'aviqor-server', 'bngavq_host', 'tethra-fly'}
for folder in sorted(folders):
    lists = os.path.join(folder, 'CMakeLists.txt')
    if not os.path.exists(lists):
        sys.exit('threaded_targets: no CMakeLists.txt in ' + folder)
    with open(lists) as f:
        found = re.findall(r'(?:avq_test_folder|add_executable)\((\w+)', f.read())
    if not found:
        sys.exit('threaded_targets: no program in ' + lists)
    targets.update(found)
print(' '.join(sorted(targets)))
