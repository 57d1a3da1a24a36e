"""Flies tethra-fly at wall-clock speed with its configurator ports open and
talks to UART1 with a WebSocket client we did not write (python3-websockets):
"#" opens the firmware's command line, a foreign web page is refused, and the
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

BANNER = b"\r\nEntering CLI Mode, type 'exit' to reboot, or 'help'\r\n# "
SECONDS = 3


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
    await ws.close()
    return answer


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
        answer = asyncio.run(asyncio.wait_for(talk(port), 20.0))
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
    print("UART1 answered %r after %.2f s" % (answer, wall))


main()
