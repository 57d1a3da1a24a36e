"""Flies tethra-fly at wall-clock speed with its configurator ports open and
talks to UART1 with a WebSocket client we did not write (python3-websockets):
"#" opens the firmware's command line, TAB completes, a diff and a whole dump
come back complete, a configurator that disconnects mid-session leaves the
command line free for the next one, a foreign web page is refused, and the
port is free again once the tool has ended."""
import asyncio
import json
import sys
import time

import websockets

from configurator_tool import ToolRun, can_listen, connect, fail, pick_port

BANNER = b"\r\nEntering CLI Mode, type 'exit' to reboot, or 'help'\r\n\r\n# "
SECONDS = 8
PROMPT = b"\r\n# "


async def read_at_least(ws, count):
    data = b""
    while len(data) < count:
        msg = await asyncio.wait_for(ws.recv(), 5.0)
        data += msg if isinstance(msg, bytes) else msg.encode()
    return data


async def read_until(ws, end):
    data = b""
    while not data.endswith(end):
        msg = await asyncio.wait_for(ws.recv(), 5.0)
        data += msg if isinstance(msg, bytes) else msg.encode()
    return data


def expect(what, answer, wanted):
    if answer != wanted:
        fail("%s: firmware answered %r, not %r" % (what, answer, wanted))


async def command_line(ws):
    """The session that "#" opened: completion, a diff and a dump."""
    await ws.send(b"ser\t")
    completed = b"ser\r\n\x1b[Kserial\tserialpassthrough\t\r\n# serial"
    expect("completion", await read_at_least(ws, len(completed)), completed)
    await ws.send(b"\x7f" * 6)
    await read_at_least(ws, 6 * 3)
    await ws.send(b"diff all\r")
    diff = await read_until(ws, b"save" + PROMPT)
    parts = [b"diff all\r\n", b"\r\n# version\r\n# Skyvane / Tethra (SITL) ", b"\r\nbatch start\r\n",
             b"\r\ndefaults nosave\r\n", b"\r\nmcu_id 000000000000000100000002\r\n",
             b"\r\naux 0 0 0 1700 2100 0 0\r\n", b"\r\nprofile 3\r\n", b"\r\nrateprofile 3\r\n",
             b"\r\n# save configuration\r\nsave\r\n# "]
    at = 0
    for part in parts:
        found = diff.find(part, at)
        if found < 0:
            fail("diff all lacks %r after byte %d: %r" % (part, at, diff))
        at = found + len(part)
    await ws.send(b"dump all\r")
    dump = await read_until(ws, b"save" + PROMPT)
    sets = dump.count(b"\r\nset ")
    if sets != 352 + 36 + 4 * 113 + 4 * 20:
        fail("dump all came back with %d set lines in %d bytes" % (sets, len(dump)))
    return len(diff), len(dump)


async def talk(port):
    ws = await connect(port)
    # A page of some web site must not reach the firmware.
    try:
        other = await websockets.connect("ws://127.0.0.1:%d/" % port, origin="http://example.com",
                                         ping_interval=None, open_timeout=5)
        await other.close()
        fail("a connection from http://example.com was accepted")
    except websockets.InvalidHandshake:
        pass
    await ws.send(b"#")
    answer = await read_at_least(ws, len(BANNER))
    expect("banner", answer, BANNER)
    sizes = await command_line(ws)
    # Gone mid-session: the next configurator gets a command line of its own.
    await ws.send(b"set small_angle = 77")
    await ws.close()
    await asyncio.sleep(0.3)
    ws = await connect(port)
    await ws.send(b"#")
    expect("banner after a dropped session", await read_at_least(ws, len(BANNER)), BANNER)
    await ws.close()
    return answer, sizes


def main():
    tool = sys.argv[1]
    port = pick_port()
    run = ToolRun(tool, "hover", SECONDS, port)
    answer, sizes = run.run(lambda: talk(port), 30.0)
    out = run.out()
    err = run.err()
    wall = time.monotonic() - run.started
    if answer != BANNER:
        fail("firmware answered %r" % answer)
    if "UART1 on ws://127.0.0.1:%d" % port not in err:
        fail("no listening line: %s" % err)

    # Paced at wall-clock speed, with the flight output as without the ports.
    if wall < SECONDS * 0.95:
        fail("a %d s flight ended after %.2f s of wall time" % (SECONDS, wall))
    lines = [json.loads(line) for line in out.splitlines()]
    if len(lines) != SECONDS * 100 + 1 or "summary" not in lines[-1]:
        fail("%d output lines" % len(lines))

    # The tool's end stops the ports: the listeners are gone.
    for n in range(8):
        if not can_listen(port + n):
            fail("port %d still taken after the tool ended" % (port + n))
    print("UART1 answered %r, a %d-byte diff and a %d-byte dump; %.2f s" % (answer, sizes[0], sizes[1], wall))


main()
