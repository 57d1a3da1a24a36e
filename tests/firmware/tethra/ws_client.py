#!/usr/bin/python3
"""WebSocket client driven line by line from standard input.

Commands (one per line); every command answers with one line:
  open <port> [origin]   -> "OPEN <id>" or "REFUSED <id> <reason>"
  send <id> <hex>        -> "SENT <id>"        (one binary frame)
  recv <id> <count>      -> "DATA <id> <hex>"  (at least <count> bytes, or
                            "TIMEOUT <id> <hex-so-far>" after 10 s)
  close <id>             -> "CLOSED <id>"
  quit                   -> "BYE"
"""
import asyncio
import sys

import websockets

RECV_TIMEOUT = 10.0


async def main():
    loop = asyncio.get_running_loop()
    conns = {}
    pending = {}  # id -> bytes received but not yet handed out
    next_id = 0

    def reply(text):
        sys.stdout.write(text + "\n")
        sys.stdout.flush()

    while True:
        line = await loop.run_in_executor(None, sys.stdin.readline)
        if not line:
            break
        words = line.split()
        if not words:
            continue
        cmd = words[0]
        if cmd == "open":
            cid = next_id
            next_id += 1
            kwargs = {"max_size": None, "ping_interval": None, "open_timeout": RECV_TIMEOUT}
            if len(words) > 2:
                kwargs["origin"] = words[2]
            try:
                ws = await websockets.connect("ws://127.0.0.1:%s/" % words[1], **kwargs)
            except Exception as exc:  # any failed handshake counts as refused
                reply("REFUSED %d %s" % (cid, type(exc).__name__))
                continue
            conns[cid] = ws
            pending[cid] = b""
            reply("OPEN %d" % cid)
        elif cmd == "send":
            cid = int(words[1])
            await conns[cid].send(bytes.fromhex(words[2] if len(words) > 2 else ""))
            reply("SENT %d" % cid)
        elif cmd == "recv":
            cid = int(words[1])
            want = int(words[2])
            ws = conns[cid]
            data = pending[cid]
            deadline = loop.time() + RECV_TIMEOUT
            try:
                while len(data) < want:
                    left = deadline - loop.time()
                    if left <= 0:
                        raise asyncio.TimeoutError()
                    msg = await asyncio.wait_for(ws.recv(), left)
                    data += msg if isinstance(msg, bytes) else msg.encode()
            except (asyncio.TimeoutError, websockets.ConnectionClosed):
                pending[cid] = b""
                reply("TIMEOUT %d %s" % (cid, data.hex()))
                continue
            pending[cid] = data[want:]
            reply("DATA %d %s" % (cid, data[:want].hex()))
        elif cmd == "close":
            cid = int(words[1])
            await conns.pop(cid).close()
            reply("CLOSED %d" % cid)
        elif cmd == "quit":
            break
    for ws in conns.values():
        await ws.close()
    reply("BYE")


asyncio.run(main())
