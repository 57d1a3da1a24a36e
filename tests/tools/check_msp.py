"""Flies tethra-fly's roll step at wall-clock speed with its configurator ports
open and speaks MSP to UART1 with a WebSocket client we did not write
(python3-websockets): exact replies to V1 and V2 requests, no answer to a
wrong checksum or an oversize frame, two frames in one message, and a live
attitude stream at 50 Hz whose roll follows the roll that the tool's flight
lines report."""
import asyncio
import json
import sys
import time

from configurator_tool import ToolRun, connect, fail, pick_port

SECONDS = 10
API_V1 = bytes.fromhex("244d3c000101")
API_V1_REPLY = bytes.fromhex("244d3e030100012f2c")
API_V2 = bytes.fromhex("24583c000100000045")
API_V2_REPLY = bytes.fromhex("24583e000100030000012f49")
ATTITUDE_V1 = bytes([0x24, 0x4D, 0x3C, 0, 108, 108])


class Reader:
    """Bytes from the port, read with a deadline."""

    def __init__(self, ws):
        self.ws = ws
        self.data = b""

    async def take(self, count, timeout=5.0):
        deadline = time.monotonic() + timeout
        while len(self.data) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("wanted %d bytes, have %r" % (count, self.data))
            msg = await asyncio.wait_for(self.ws.recv(), left)
            self.data += msg if isinstance(msg, bytes) else msg.encode()
        out, self.data = self.data[:count], self.data[count:]
        return out

    async def quiet(self, seconds):
        """True when nothing arrives for that long."""
        if self.data:
            return False
        try:
            msg = await asyncio.wait_for(self.ws.recv(), seconds)
        except asyncio.TimeoutError:
            return True
        self.data += msg if isinstance(msg, bytes) else msg.encode()
        return False


def expect(what, got, wanted):
    if got != wanted:
        fail("%s: firmware answered %s, not %s" % (what, got.hex(), wanted.hex()))


async def frames(ws):
    r = Reader(ws)
    await ws.send(API_V1)
    expect("V1 API version", await r.take(len(API_V1_REPLY)), API_V1_REPLY)
    await ws.send(API_V2)
    expect("V2 API version", await r.take(len(API_V2_REPLY)), API_V2_REPLY)

    bad_v2 = API_V2[:-1] + bytes([API_V2[-1] ^ 0x01])
    oversize_v1 = bytes([0x24, 0x4D, 0x3C, 200, 1]) + bytes(200) + bytes([0])
    oversize_v2 = bytes([0x24, 0x58, 0x3C, 0, 1, 0, 193, 0]) + bytes(193) + bytes([0])
    for name, frame in (("wrong V2 checksum", bad_v2), ("V1 of 200", oversize_v1), ("V2 of 193", oversize_v2)):
        await ws.send(frame)
        if not await r.quiet(0.3):
            fail("%s was answered: %s" % (name, r.data.hex()))
        await ws.send(API_V1)
        expect("the good frame after the %s" % name, await r.take(len(API_V1_REPLY)), API_V1_REPLY)

    await ws.send(API_V1 + API_V2)
    expect("two frames in one message", await r.take(len(API_V1_REPLY) + len(API_V2_REPLY)),
           API_V1_REPLY + API_V2_REPLY)
    return r


async def attitude_stream(reader, seconds):
    """(wall time, roll in degrees) at 50 Hz."""
    samples = []
    start = time.monotonic()
    next_at = start
    while time.monotonic() - start < seconds:
        await reader.ws.send(ATTITUDE_V1)
        head = await reader.take(5)
        if head[:5] != bytes([0x24, 0x4D, 0x3E, 6, 108]):
            fail("attitude reply header %s" % head.hex())
        body = await reader.take(7)
        roll = int.from_bytes(body[0:2], "little", signed=True) / 10.0
        check = 6 ^ 108
        for b in body[:6]:
            check ^= b
        if body[6] != check:
            fail("attitude reply checksum")
        samples.append((time.monotonic(), roll))
        next_at += 0.02
        await asyncio.sleep(max(0.0, next_at - time.monotonic()))
    return samples


async def talk(port, flight_started):
    ws = await connect(port)
    reader = await frames(ws)
    samples = await attitude_stream(reader, SECONDS - (time.monotonic() - flight_started) - 0.5)
    await ws.close()
    return samples


def angle_error(a, b):
    return abs((a - b + 180.0) % 360.0 - 180.0)


def compare(samples, lines, flight_started):
    """The MSP rolls against the flight lines', with the best common offset
    between wall time and simulated time."""
    rolls = {round(line["t"], 2): line["roll"] for line in lines if "t" in line}

    def line_roll(t):
        return rolls.get(round(round(t * 100) / 100, 2))

    # Only the samples while the craft is rolled tell the offset.
    moving = [(wall, roll) for wall, roll in samples if abs(roll) > 5.0]
    best = None
    for offset_ms in range(-3000, 3001, 5):
        errors = []
        for wall, roll in moving:
            ref = line_roll(wall - flight_started + offset_ms / 1000.0)
            if ref is not None:
                errors.append(angle_error(roll, ref))
        if len(errors) < max(5, len(moving) * 3 // 4):
            continue
        errors.sort()
        median = errors[len(errors) // 2]
        if best is None or median < best[0]:
            best = (median, offset_ms, errors[int(len(errors) * 0.9)], len(errors))
    return best


def main():
    tool = sys.argv[1]
    port = pick_port()
    run = ToolRun(tool, "roll-step", SECONDS, port)
    samples = run.run(lambda: talk(port, run.listening_at), 40.0)
    lines = [json.loads(line) for line in run.out().splitlines()]
    summary = lines[-1].get("summary", {})
    if len(samples) < 200:
        fail("only %d attitude replies" % len(samples))
    peak = max(abs(roll) for _, roll in samples)
    if peak < 20.0:
        fail("the attitude stream never saw the roll step (peak %.1f degrees)" % peak)
    best = compare(samples, lines, run.listening_at)
    if best is None or best[0] > 3.0 or best[2] > 15.0:
        fail("MSP roll does not follow the flight lines: %r" % (best,))
    print("frames exact; %d attitude replies, peak roll %.1f, %d rolled samples with median error %.2f deg "
          "(p90 %.1f) at %d ms; peak roll rate %s" % (len(samples), peak, best[3], best[0], best[2], best[1],
                                                     summary.get("peak_roll_rate")))


main()
