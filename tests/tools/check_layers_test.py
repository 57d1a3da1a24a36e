#!/usr/bin/python3
"""On a small fixture tree the layer check refuses exactly the offences
planted there and lets the rest pass: an include that reaches up a layer,
one that reaches sideways, one into a subfolder that is a layer of its own,
the standard assert header in product code (tests may use it), a cycle
among a folder's modules, and a header that declares a function which
another module's source defines (a source without a header is a module too),
while declarations that are no such thing pass: C linkage, members, another
overload, source-local definitions, another namespace, literals and comments
holding braces."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
check = os.path.join(here, '..', '..', 'scripts', 'check_layers.py')
fixture = os.path.join(here, 'layers')

expected = (
    'high/reach_in.h:3: includes "high/inner/value.h", which high may not\n'
    'low/checked.cpp:3: includes <cassert>; product code checks with AVQ_ASSERT (core/assert.h)\n'
    'low/upward.h:3: includes "high/value.h", which low may not\n'
    'side/sideways.h:3: includes "beside/value.h", which side may not\n'
    'knot: modules include each other in a cycle: a -> b -> a\n'
    "hidden/tally.h: declares fixture::countSteps, which hidden/steps.cpp defines; "
    "declare it in that module's own header\n")

run = subprocess.run([sys.executable, check, fixture, os.path.join(fixture, 'layers.txt')],
                     capture_output=True, text=True, timeout=60)
if run.returncode != 1 or run.stdout != expected:
    print(f'expected exit 1 and\n{expected}got exit {run.returncode} and\n{run.stdout}{run.stderr}')
    sys.exit(1)
print('the planted offences are refused, the rest pass')
