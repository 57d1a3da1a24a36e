#!/usr/bin/python3
"""On a small fixture tree the layer check refuses exactly the include that
reaches up a layer and the one that reaches sideways, and lets the
downward ones pass."""
import os
import subprocess
import sys

here = os.path.dirname(os.path.abspath(__file__))
check = os.path.join(here, '..', '..', 'scripts', 'check_layers.py')
fixture = os.path.join(here, 'layers')

run = subprocess.run([sys.executable, check, fixture, os.path.join(fixture, 'layers.txt')],
                     capture_output=True, text=True, timeout=60)
expected = ('low/upward.h:3: includes "high/value.h", which low may not\n'
            'side/sideways.h:3: includes "beside/value.h", which side may not\n')
if run.returncode != 1 or run.stdout != expected:
    print(f'expected exit 1 and {expected!r}, got exit {run.returncode} and {run.stdout!r} {run.stderr!r}')
    sys.exit(1)
print('the upward and sideways includes are refused, the downward ones pass')
