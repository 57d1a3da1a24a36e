"""What the configurator checks share: free ports for the tool's UARTs, a
WebSocket connection once the firmware listens, and a run of tethra-fly with
its configurator ports open whose output is collected while a client talks."""
import asyncio
import random
import socket
import subprocess
import sys
import threading
import time

import websockets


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


class ToolRun:
    """tethra-fly at wall-clock speed with its UARTs on `port`; `talk` runs
    once the tool says it listens (it reboots the firmware once while it sets
    up, which empties the port's receive side)."""

    def __init__(self, tool, scenario, seconds, port):
        self.proc = subprocess.Popen([tool, "--scenario", scenario, "--seconds", str(seconds), "--realtime",
                                      "--configurator", str(port)],
                                     stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.started = time.monotonic()
        self.listening_at = None
        self.err_lines = []
        self.out_chunks = []
        self.listening = threading.Event()
        self.readers = [threading.Thread(target=self._read_stderr, daemon=True),
                        threading.Thread(target=lambda: self.out_chunks.append(self.proc.stdout.read()),
                                         daemon=True)]
        for reader in self.readers:
            reader.start()

    def _read_stderr(self):
        for line in self.proc.stderr:
            self.err_lines.append(line)
            if "listening" in line:
                self.listening_at = time.monotonic()
                self.listening.set()

    def run(self, talk, timeout):
        """The client's result; fails with what the tool said when it fails."""
        if not self.listening.wait(20.0):
            self.proc.kill()
            fail("the tool never said it listens: %s" % "".join(self.err_lines))
        try:
            result = asyncio.run(asyncio.wait_for(talk(), timeout))
        except Exception as exc:  # report what the tool said along with it
            self.proc.kill()
            self.proc.wait()
            self._join()
            fail("client: %r\nstderr: %s" % (exc, "".join(self.err_lines)))
        self.proc.wait(timeout=60)
        self._join()
        if self.proc.returncode != 0:
            fail("exit %d: %s" % (self.proc.returncode, self.err()))
        return result

    def _join(self):
        for reader in self.readers:
            reader.join(5.0)

    def out(self):
        return "".join(self.out_chunks)

    def err(self):
        return "".join(self.err_lines)
