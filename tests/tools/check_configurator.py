"""Flies tethra-fly at wall-clock speed with its configurator ports open and
talks to UART1 with a WebSocket client we did not write (python3-websockets):
"#" opens the firmware's command line, TAB completes, a diff and a whole dump
come back complete, a configurator that disconnects mid-session leaves the
command line free for the next one, a foreign web page is refused, and the
port is free again once the tool has ended."""
import asyncio
import json
import random
import socket
import subprocess
import sys
import threading
import time

import websockets

BANNER = b"\r\nEntering CLI Mode, type 'exit' to reboot, or 'help'\r\n\r\n# "
SECONDS = 8
PROMPT = b"\r\n# "


def fail(message):
    print("FAIL:", message)
    sys.exit(1)


def can_listen(port):
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("127.0.0.1", port))
            s.listen(1)
        except OSError:
            return False
    return True


def pick_port():
    # Below the kernel's ephemeral range, so that no outgoing connection takes
    # a port between this check and the firmware's listener.
    rng = random.Random()
    for _ in range(200):
        port = 12000 + rng.randrange(2000) * 10
        if all(can_listen(port + n) for n in range(8)):
            return port
    fail("no free range of ports")


async def connect(port, **kwargs):
    """Connects once the firmware listens (bounded polling)."""
    deadline = time.monotonic() + 10.0
    while True:
        try:
            return await websockets.connect("ws://127.0.0.1:%d/" % port, ping_interval=None,
                                            open_timeout=5, **kwargs)
        except (OSError, asyncio.TimeoutError):
            if time.monotonic() > deadline:
                raise
            await asyncio.sleep(0.02)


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
    proc = subprocess.Popen([tool, "--scenario", "hover", "--seconds", str(SECONDS), "--realtime",
                             "--configurator", str(port)],
                            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    started = time.monotonic()
    # The tool reboots the firmware once while it sets up, which empties the
    # port's receive side: talk only once it says it listens.
    err_lines = []
    listening = threading.Event()

    def read_stderr():
        for line in proc.stderr:
            err_lines.append(line)
            if "listening" in line:
                listening.set()

    out_chunks = []
    readers = [threading.Thread(target=read_stderr, daemon=True),
               threading.Thread(target=lambda: out_chunks.append(proc.stdout.read()), daemon=True)]
    for reader in readers:
        reader.start()
    if not listening.wait(20.0):
        proc.kill()
        fail("the tool never said it listens: %s" % "".join(err_lines))
    try:
        answer, sizes = asyncio.run(asyncio.wait_for(talk(port), 30.0))
    except Exception as exc:  # report what the tool said along with it
        proc.kill()
        proc.wait()
        for reader in readers:
            reader.join(5.0)
        fail("client: %r\nstderr: %s" % (exc, "".join(err_lines)))
    proc.wait(timeout=60)
    for reader in readers:
        reader.join(5.0)
    out = "".join(out_chunks)
    err = "".join(err_lines)
    wall = time.monotonic() - started
    if proc.returncode != 0:
        fail("exit %d: %s" % (proc.returncode, err))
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
