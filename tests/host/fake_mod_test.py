#!/usr/bin/python3
"""A fake BeamNG.drive mod that scripts bngavq_host's protocol.

usage: fake_mod_test.py BIN_DIR SCENARIO

BIN_DIR holds bngavq_host, libaviqor.so and aviqor-server as the build makes
them. Each scenario runs a host of its own (its own program folder, port,
data folder and home) against the real library and server, with deadlines on
every wait. Exits 0 when every check holds, 1 otherwise.
"""
import contextlib
import ctypes
import json
import math
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import zlib

MAGIC = 0x48585142
VERSION = 261
HELLO, SPAWN, REMOVE, FRAME, RESPAWN, MESH = 1, 2, 3, 4, 5, 6
RESULT, FRAME_REPLY = 100, 101
HEAD_SIZE, FRAME_SIZE = 48, 4632
LOG_LINE = re.compile(r'^\d\d:\d\d:\d\d\.\d{3} [DIWE] ')
WAIT = 30.0  # seconds for anything that involves the simulation starting

FLAG_PAUSED, FLAG_OVERLAY, FLAG_PILOT = 0x001, 0x002, 0x004
FLAG_OPEN_OVERLAY, FLAG_DETONATE, FLAG_NO_OSD = 0x020, 0x040, 0x080
EVENT_RESPAWN, EVENT_DETONATED = 0x08, 0x80

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print('FAIL:', what, flush=True)
    return condition


def free_port():
    with socket.socket() as s:
        s.bind(('127.0.0.1', 0))
        return s.getsockname()[1]


class Host:
    """bngavq_host in a folder of its own, so its log and marker files are."""

    def __init__(self, bin_dir, root, port=None, extra_args=()):
        self.root = root
        self.bin = os.path.join(root, 'bin')
        os.makedirs(self.bin, exist_ok=True)
        exe = os.path.join(self.bin, 'bngavq_host')
        if not os.path.exists(exe):
            shutil.copy2(os.path.join(bin_dir, 'bngavq_host'), exe)
            for name in os.listdir(bin_dir):
                if name.startswith('libaviqor.so') or name in ('aviqor-server', 'aviqor-fonts', 'aviqor-presets'):
                    os.symlink(os.path.join(bin_dir, name), os.path.join(self.bin, name))
        self.data = os.path.join(root, 'data')
        self.game = os.path.join(self.data, 'game') + '/'
        os.makedirs(self.game, exist_ok=True)
        self.port = port or free_port()
        env = dict(os.environ)
        env['HOME'] = os.path.join(root, 'home')
        env['XDG_STATE_HOME'] = os.path.join(root, 'state')
        env['XDG_CONFIG_HOME'] = os.path.join(root, 'config')
        env.pop('BNGAVQ_PROFILE', None)
        os.makedirs(env['HOME'], exist_ok=True)
        self.console_path = os.path.join(root, 'console-%d.txt' % time.monotonic_ns())
        self.console = open(self.console_path, 'wb')
        self.proc = subprocess.Popen([exe, '--port', str(self.port), '--data-dir', self.data, *extra_args],
                                     stdout=self.console, stderr=subprocess.STDOUT, env=env)

    def output(self):
        with open(self.console_path, 'rb') as f:
            return f.read().decode('utf-8', 'replace')

    def log(self):
        try:
            with open(os.path.join(self.bin, 'bngavq_host.log'), 'rb') as f:
                return f.read().decode('utf-8', 'replace')
        except FileNotFoundError:
            return ''

    def wait_for(self, text, seconds=WAIT, source=None):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if text in (source or self.log)():
                return True
            if self.proc.poll() is not None:
                return text in (source or self.log)()
            time.sleep(0.05)
        return False

    def wait_exit(self, seconds=10.0):
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            return None

    def stop(self):
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            if self.wait_exit(15.0) is None:
                self.proc.kill()
                self.proc.wait(5)
        self.console.close()
        return self.proc.returncode


class Mod:
    """The mod's end of one connection."""

    def __init__(self, port):
        self.sock = socket.create_connection(('127.0.0.1', port), timeout=WAIT)
        self.next_id = 1000

    def close(self):
        self.sock.close()

    def send(self, kind, payload=b'', request=None, version=VERSION, length=None):
        if request is None:
            self.next_id += 1
            request = self.next_id
        size = len(payload) if length is None else length
        self.sock.sendall(struct.pack('<IIHHI', MAGIC, size, kind, version, request) + payload)
        return request

    def _exact(self, n):
        data = b''
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise ConnectionError('closed')
            data += chunk
        return data

    def receive(self):
        magic, length, kind, version, request = struct.unpack('<IIHHI', self._exact(16))
        check(magic == MAGIC and version == VERSION, 'reply header magic and version')
        return kind, request, self._exact(length)

    def closed_by_host(self):
        try:
            return self.sock.recv(1) == b''
        except (ConnectionError, socket.timeout):
            return False

    def request(self, kind, payload=b''):
        request = self.send(kind, payload)
        reply_kind, reply_request, body = self.receive()
        check(reply_request == request, 'reply to request %d carries its id (got %d)' % (request, reply_request))
        return reply_kind, body

    def result(self, kind, payload=b''):
        reply_kind, body = self.request(kind, payload)
        check(reply_kind == RESULT and len(body) == 260, 'request %d answered with a 260-byte result' % kind)
        code = struct.unpack_from('<i', body)[0]
        return code, body[4:].split(b'\0', 1)[0].decode('utf-8', 'replace')


@contextlib.contextmanager
def running_host(bin_dir, root, extra_args=()):
    """A started host and a mod connected to it (None when the host did not
    start); the host is stopped afterwards."""
    host = Host(bin_dir, root, extra_args=extra_args)
    mod = None
    try:
        if check(host.wait_for('waiting for BeamNG.drive'), 'host starts: ' + host.output()):
            mod = Mod(host.port)
        yield host, mod
    finally:
        if mod:
            mod.close()
        host.stop()


def spawn_payload(position=(0, 0, 2), rotation=(0, 0, 0, 1), pilot=(0, 0, 0)):
    return struct.pack('<3f4f3f', *position, *rotation, *pilot)


def frame_payload(dt=1 / 60, width=1920, height=1080, flags=0, planes=(), objects=(), view=0, wind=(0, 0),
                  pilot=(0, 0, 0), plane_count=None, object_count=None):
    head = struct.pack('<3f4I4f3f3f4f10f', dt, width, height, flags,
                       len(planes) if plane_count is None else plane_count,
                       len(objects) if object_count is None else object_count, view, wind[0], wind[1], 0, 0,
                       *pilot, 0, 0, 0, 0, 0, 0, 1, *([0.0] * 10))
    assert len(head) == 124
    body = b''.join(struct.pack('<6f', *p, *n) for p, n in planes)
    body += b''.join(struct.pack('<I3f3f4fI', *o) for o in objects)
    return head + body


def mesh_payload(vehicle, revision, vertices, triangles):
    data = struct.pack('<4I', vehicle, revision, len(vertices), len(triangles))
    data += b''.join(struct.pack('<3f', *v) for v in vertices)
    data += b''.join(struct.pack('<3I', *t) for t in triangles)
    return data


class FrameReply:
    def __init__(self, body):
        check(len(body) >= HEAD_SIZE + FRAME_SIZE, 'frame reply holds head and frame')
        (self.result, self.status, _, self.rev1, self.rev2, self.rev3, self.lists, self.events) = \
            struct.unpack_from('<iIIIIIII', body)
        self.detonation = struct.unpack_from('<3f', body, 32)
        self.frame = body[HEAD_SIZE:HEAD_SIZE + FRAME_SIZE]
        self.tail = body[HEAD_SIZE + FRAME_SIZE:]
        self.size = len(body)

    def f32(self, offset, n=1):
        values = struct.unpack_from('<%df' % n, self.frame, offset)
        return values if n > 1 else values[0]

    def sim_time(self):
        return struct.unpack_from('<d', self.frame, 8)[0]

    def decoded_lists(self):
        lists, at = [], 0
        for _ in range(self.lists):
            nr, nv, nc = struct.unpack_from('<3I', self.tail, at)
            at += 12
            rects = [struct.unpack_from('<8fI', self.tail, at + 36 * i) for i in range(nr)]
            at += 36 * nr
            verts = [struct.unpack_from('<4fI', self.tail, at + 20 * i) for i in range(nv)]
            at += 20 * nv
            cmds = [struct.unpack_from('<4f5I', self.tail, at + 36 * i) for i in range(nc)]
            at += 36 * nc
            lists.append((rects, verts, cmds))
        check(at == len(self.tail), 'the encoded lists fill the reply exactly')
        return lists


def frame(mod, **kw):
    kind, body = mod.request(FRAME, frame_payload(**kw))
    check(kind == FRAME_REPLY, 'a frame is answered with type 101')
    return FrameReply(body)


# ---- PNG reading with the standard library only ----

def read_png(path):
    with open(path, 'rb') as f:
        data = f.read()
    check(data[:8] == b'\x89PNG\r\n\x1a\n', '%s: PNG signature' % path)
    at, chunks = 8, {}
    while at < len(data):
        length, kind = struct.unpack_from('>I4s', data, at)
        body = data[at + 8:at + 8 + length]
        crc = struct.unpack_from('>I', data, at + 8 + length)[0]
        check(crc == zlib.crc32(kind + body) & 0xFFFFFFFF, '%s: CRC of %s' % (path, kind))
        chunks.setdefault(kind, []).append(body)
        at += 12 + length
    width, height, depth, colour = struct.unpack_from('>IIBB', chunks[b'IHDR'][0])
    check(depth == 8 and colour == 6, '%s: 8-bit RGBA' % path)
    stream = b''.join(chunks[b'IDAT'])
    check(stream[:2] == b'\x78\x01', '%s: zlib header 78 01' % path)
    raw = zlib.decompress(stream)
    check(len(raw) == height * (4 * width + 1), '%s: raw size' % path)
    # Stored blocks of 65535 bytes but the last.
    at, sizes = 2, []
    while True:
        final = stream[at] & 1
        length, nlength = struct.unpack_from('<HH', stream, at + 1)
        check(stream[at] >> 1 == 0 and length ^ nlength == 0xFFFF, '%s: stored block' % path)
        sizes.append(length)
        at += 5 + length
        if final:
            break
    check(all(s == 65535 for s in sizes[:-1]) and sum(sizes) == len(raw), '%s: block sizes' % path)
    rows = [raw[y * (4 * width + 1) + 1:(y + 1) * (4 * width + 1)] for y in range(height)]
    check(all(raw[y * (4 * width + 1)] == 0 for y in range(height)), '%s: filter bytes 0' % path)
    return width, height, rows


def png_size(path):
    with open(path, 'rb') as f:
        head = f.read(24)
    check(head[12:16] == b'IHDR', '%s: IHDR first' % path)
    return struct.unpack_from('>II', head, 16)


def library_texture(bin_dir, texture):
    """The library's RGBA of a texture, as the host reads it."""

    class Texture(ctypes.Structure):
        _fields_ = [('width', ctypes.c_uint32), ('height', ctypes.c_uint32),
                    ('pixels', ctypes.POINTER(ctypes.c_uint8)), ('revision', ctypes.c_uint32),
                    ('reserved0', ctypes.c_uint32)]

    lib = ctypes.CDLL(os.path.join(bin_dir, 'libaviqor.so'))
    lib.avq_texture_get.argtypes = [ctypes.c_uint64, ctypes.POINTER(Texture)]
    t = Texture()
    if lib.avq_texture_get(texture, ctypes.byref(t)) != 0:
        return None
    return t.width, t.height, t.revision, ctypes.string_at(t.pixels, t.width * t.height * 4)


def texture_files(folder):
    return sorted(n for n in os.listdir(folder) if n.startswith('tex'))


# ---- scenarios ----

def scenario_protocol(bin_dir, root):
    host = Host(bin_dir, root)
    try:
        if not check(host.wait_for('waiting for BeamNG.drive'), 'host starts: ' + host.output()):
            return
        version = re.search(r'aviqor (\S+), data in', host.log()).group(1)
        mod = Mod(host.port)
        code, text = mod.result(HELLO, host.game.encode())
        check(code == 0 and text == version, 'hello: 0 and the library version (%d %r)' % (code, text))
        check(mod.result(REMOVE) == (0, ''), 'remove without a drone: 0')
        check(mod.result(RESPAWN, spawn_payload()) == (-1, 'no drone'), 'respawn without a drone: -1 "no drone"')
        check(mod.result(SPAWN, spawn_payload()) == (0, ''), 'spawn: 0 with ""')
        check(mod.result(RESPAWN, spawn_payload((1, 1, 3))) == (0, ''), 'respawn with a drone: 0')
        check(mod.result(SPAWN, b'\0' * 39)[0] == -1, 'a short spawn: -1')

        # Two requests back to back: two replies in order.
        first = mod.send(REMOVE)
        second = mod.send(MESH, mesh_payload(7, 1, [(0, 0, 0), (1, 0, 0), (0, 1, 0)], [(0, 1, 2)]))
        replies = [mod.receive(), mod.receive()]
        check([r[1] for r in replies] == [first, second], 'back-to-back replies in request order')
        check(struct.unpack_from('<i', replies[1][2])[0] == 0, 'a good mesh is stored')

        # Unknown type: logged, no reply, the next request is answered.
        mod.send(9, b'abc')
        check(mod.result(REMOVE) == (0, ''), 'the request after type 9 is answered')
        check(host.wait_for('unknown message type 9', 5), 'type 9 is logged')

        tri = [(0, 0, 0), (1, 0, 0), (0, 1, 0)]
        check(mod.result(MESH, mesh_payload(8, 1, tri, [(0, 1, 3)])) == (-1, 'bad mesh'),
              'an index equal to the vertex count: bad mesh')
        check(mod.result(MESH, mesh_payload(8, 0, tri, [(0, 1, 2)])) == (-1, 'bad mesh'), 'revision 0: bad mesh')

        # A frame whose object count does not fit its payload closes the
        # connection; the host serves the next one.
        mod.send(FRAME, frame_payload(object_count=0x7FFFFFFF))
        check(mod.closed_by_host(), 'a frame with a huge object count closes the connection')
        mod.close()
        mod = Mod(host.port)
        check(mod.result(REMOVE) == (0, ''), 'the next connection is served after a bad frame')
        # Another build's header closes without a reply.
        mod.send(REMOVE, version=260)
        check(mod.closed_by_host(), 'version 260 closes the connection')
        mod.close()
        mod = Mod(host.port)
        check(mod.result(REMOVE) == (0, ''), 'the next connection is served after version 260')
        check(host.wait_for('bad message (magic 48585142, version 260, want 261)', 5), 'the bad version is logged')
        mod.close()
        check(host.wait_for('game disconnected, waiting again', 5), 'disconnection is logged')
    finally:
        code = host.stop()
    check(code == 0, 'SIGTERM ends the host with 0 (got %r)' % code)
    lines = host.log().splitlines()
    check(len(lines) > 5, 'the log file holds the run')
    bad = [l for l in lines if not LOG_LINE.match(l)]
    check(not bad, 'every log line has the time and level prefix: %r' % bad[:3])


def scenario_instances(bin_dir, root):
    usage = 'usage: bngavq_host [--port N] [--data-dir PATH] [--profile]\n'
    exe = os.path.join(bin_dir, 'bngavq_host')
    for args in (['--port'], ['--port', '0'], ['--port', '70000'], ['--data-dir'], ['--what']):
        r = subprocess.run([exe, *args], capture_output=True, timeout=WAIT)
        check(r.returncode == 2 and r.stdout.decode() == usage, '%s: usage and exit 2' % args)
    first = Host(bin_dir, root)
    try:
        if not check(first.wait_for('waiting for BeamNG.drive'), 'first host starts: ' + first.output()):
            return
        before = first.log()
        second = Host(bin_dir, root, port=first.port)
        code = second.wait_exit(WAIT)
        second.stop()
        check(code == 1, 'a second instance on the same port ends with 1 (got %r)' % code)
        check('cannot listen on 127.0.0.1:%d (already running?)' % first.port in second.output(),
              'the second instance says why: ' + second.output())
        check(first.log().startswith(before) and 'waiting for BeamNG.drive' in first.log(),
              "the first instance's log is intact")
        mod = Mod(first.port)
        check(mod.result(REMOVE) == (0, ''), 'the first instance still serves')
        mod.close()
    finally:
        first.stop()
    # --profile: the server is asked for its timing and the first frame
    # starts the CSV, with no marker file.
    with running_host(bin_dir, os.path.join(root, 'profiled'), ('--profile',)) as (profiled, mod):
        if not mod:
            return
        check('profile: on' in profiled.log(), '--profile turns the profile on: ' + profiled.output())
        frame(mod)
        check(os.path.exists(os.path.join(profiled.bin, 'bngavq_profile.csv')), '--profile writes the CSV')


def scenario_textures(bin_dir, root):
    with running_host(bin_dir, root) as (host, mod):
        if not mod:
            return
        tex = os.path.join(host.game, 'temp', 'aviqor')
        # Before a hello nothing is written and the revisions are 0.
        r = frame(mod)
        check(r.size == 4680 and r.result == 0 and r.status == 0 and r.rev2 == 0, 'frame before a hello')
        check(r.frame[:4] == struct.pack('<I', 4632) and r.frame[4:] == bytes(4628),
              'without a drone the frame is zero but its size')
        check(mod.result(HELLO, host.game.encode())[0] == 0, 'hello')

        r = frame(mod)
        check(r.size == 4680 and r.lists == 0, 'without a drone and overlay the reply is the 4680-byte block')
        check(r.rev2 != 0, 'the OSD sheet has a file revision')
        sheet = library_texture(bin_dir, 2)
        if check(sheet is not None, 'the library serves texture 2'):
            w, h, rows = read_png(os.path.join(tex, 'tex2_%d.png' % r.rev2))
            check((w, h) == (sheet[0], sheet[1]), 'tex2 keeps its size (384 is no power of two)')
            check(b''.join(rows) == sheet[3], 'tex2 decodes to exactly the library RGBA')

        # The overlay's lists and its font atlas.
        r = frame(mod, flags=FLAG_OVERLAY | FLAG_OPEN_OVERLAY)
        r = frame(mod, flags=FLAG_OVERLAY)
        check(r.status & 0x2, 'the overlay is open')
        check(r.lists > 0 and r.rev1 != 0, 'the overlay sends lists and names its font atlas')
        for rects, verts, cmds in r.decoded_lists():
            for c in cmds:
                check(c[4] in (1, 2, 3), 'command texture id')
                check(c[5] + c[6] <= len(rects) and c[7] + c[8] <= len(verts), 'command ranges inside the list')
                check(c[8] % 3 == 0 and (c[6] == 0 or c[8] == 0), 'one kind per command, whole triangles')
        atlas = library_texture(bin_dir, 1)
        if r.rev1 and atlas is not None:
            w, h, rows = read_png(os.path.join(tex, 'tex1_%d.png' % r.rev1))
            aw, ah = atlas[0], atlas[1]
            wide = aw & (aw - 1) == 0
            check((w, h) == (aw + 1 if wide else aw, ah), 'tex1 size (a power of two widens by one)')
            if wide:
                check(all(row[4 * aw:] == b'\0\0\0\0' for row in rows), 'the added column is transparent')
        frame(mod)  # the overlay closes only by its key; leave it open

        # A second hello empties the folder; the next frame writes tex2 again.
        with open(os.path.join(tex, 'tex9_1.png'), 'wb') as f:
            f.write(b'old')
        with open(os.path.join(tex, 'notes.txt'), 'wb') as f:
            f.write(b'keep')
        check(mod.result(HELLO, host.game.encode())[0] == 0, 'second hello')
        check(texture_files(tex) == [], 'no tex*.png remains after a second hello')
        check(os.path.exists(os.path.join(tex, 'notes.txt')), 'other files stay')
        r = frame(mod)
        check(texture_files(tex) == ['tex2_%d.png' % r.rev2], 'the next frame writes tex2 again')

        # Refused folders: nothing is written or deleted there.
        outside = os.path.join(root, 'outside')
        os.makedirs(os.path.join(outside, 'temp', 'aviqor'))
        keep = os.path.join(outside, 'temp', 'aviqor', 'tex2_5.png')
        open(keep, 'wb').close()
        for folder in ('relative/folder/', host.game + '../game/', outside + '/', '\\\\server\\share\\'):
            code, text = mod.result(HELLO, folder.encode())
            check(code == -1 and text, 'hello with %r is refused (%d %r)' % (folder, code, text))
            frame(mod)
        check(os.listdir(os.path.join(outside, 'temp', 'aviqor')) == ['tex2_5.png'], 'nothing outside is touched')
        check(mod.result(HELLO, host.game.replace('/', '\\').encode())[0] == 0, 'a backslash path is converted')


def scenario_drone(bin_dir, root):
    with running_host(bin_dir, root) as (host, mod):
        if not mod:
            return
        tex = os.path.join(host.game, 'temp', 'aviqor')
        check(mod.result(HELLO, host.game.encode())[0] == 0, 'hello')
        # With a drone: status bit 0x1 once 0.05 s of simulation have passed.
        check(mod.result(SPAWN, spawn_payload((0, 0, 5))) == (0, ''), 'spawn')
        first = None
        running_seen = False
        for i in range(40):
            r = frame(mod, pilot=(3, 4, 0), flags=FLAG_PILOT)
            if r.result != 0:
                check(not r.status & 0x1, 'no running bit after a failed tick')
                continue
            if first is None:
                first = r.sim_time()
            running = r.sim_time() - first >= 0.05
            check(bool(r.status & 0x1) == running,
                  'running bit follows sim time (%.3f after %.3f)' % (r.sim_time(), first))
            running_seen |= running
            time.sleep(0.01)
        check(running_seen, 'the simulation runs')
        pos = r.f32(120, 3)
        check(all(abs(v) < 1e6 for v in pos), 'a finite drone position')

        # The pilot: a move of 5 cm is not passed on, one of 20 cm is.
        def pilot_eye(x):
            for _ in range(15):
                r = frame(mod, pilot=(x, 4, 0), flags=FLAG_PILOT)
                time.sleep(0.005)
            return r.f32(356, 3)
        check(abs(pilot_eye(3)[0] - 3) < 1e-4, 'the pilot stands where the mod says')
        check(abs(pilot_eye(3.05)[0] - 3) < 1e-4, 'a pilot move of 5 cm is not passed on')
        check(abs(pilot_eye(3.2)[0] - 3.2) < 1e-4, 'a pilot move of 20 cm is passed on')

        # The glyph atlas, rebuilt for a new display size (the superseded one
        # deleted); one of the two sizes gives 16-pixel glyphs, whose atlas is
        # written one column wider. The list itself needs characters on the
        # firmware's OSD.
        widths = []
        for size in ((480, 360), (505, 379)):
            r = frame(mod, width=size[0], height=size[1])
            atlases = [n for n in texture_files(tex) if n.startswith('tex3_')]
            if not check(len(atlases) == 1, 'one glyph atlas at %s: %r' % (size, atlases)):
                continue
            w, h, rows = read_png(os.path.join(tex, atlases[0]))
            widths.append(w)
            if w == 257:
                check(all(row[4 * 256:] == b'\0\0\0\0' for row in rows), 'the atlas column added is transparent')
            lists = r.decoded_lists()
            glyphs = [l for l in lists if l[2] and l[2][0][4] == 3]
            if glyphs:
                check(lists[0] is glyphs[0] and r.rev3 == int(atlases[0][5:-4]), 'the glyph list comes first')
                gw = round(glyphs[0][0][0][2] - glyphs[0][0][0][0])
                scale = 256 / 257 if w == 257 else 1
                check(16 * gw == w - (w == 257), 'glyph rectangles match the atlas')
                check(all(abs(x[6] - x[4] - scale / 16) < 1e-6 for x in glyphs[0][0]), 'glyph u scaled')
            else:
                print('note: the OSD shows no characters now; glyph list not checked', flush=True)
        check(len(widths) == 2 and widths[0] != widths[1] and 257 in widths, 'atlas widths %r' % widths)

        # An 8K display and displays far past any screen, or not numbers at
        # all: the atlas stays within 4096 x 4096 (one column more when
        # widened), and the rectangles keep the display's cell size.
        for size in ((7680, 4320), (16384, 16384), (1e30, 1e30), (float('inf'), float('nan'))):
            r = frame(mod, width=size[0], height=size[1])
            atlases = [n for n in texture_files(tex) if n.startswith('tex3_')]
            if not check(len(atlases) == 1, 'one glyph atlas at %s: %r' % (size, atlases)):
                continue
            w, h = png_size(os.path.join(tex, atlases[0]))
            check(w <= 4097 and h <= 4096, 'the atlas at %s is %dx%d' % (size, w, h))
            glyphs = [l for l in r.decoded_lists() if l[2] and l[2][0][4] == 3]
            if glyphs and size == (16384, 16384):
                rect = glyphs[0][0][0]
                check(rect[2] - rect[0] > 256 and rect[3] - rect[1] > 256,
                      'glyphs drawn at the cell size: %r' % (rect[:4],))
        r = frame(mod, flags=FLAG_NO_OSD)
        check(all(c[4] != 3 for l in r.decoded_lists() for c in l[2]), 'flag 0x080 sends no OSD list')

        # NaN and negative dt keep the poses finite.
        for dt in (float('nan'), -1.0, float('inf')):
            r = frame(mod, dt=dt)
            values = r.f32(120, 10) + r.f32(180, 3)
            check(all(v == v and abs(v) != float('inf') for v in values), 'dt %r keeps poses finite' % dt)

        # The profile marker starts the CSV within about a second.
        marker = os.path.join(host.bin, 'bngavq_profile.on')
        open(marker, 'wb').close()
        csv = os.path.join(host.bin, 'bngavq_profile.csv')
        deadline = time.monotonic() + 3
        while time.monotonic() < deadline and not os.path.exists(csv):
            frame(mod)
            time.sleep(0.02)
        started = time.monotonic()
        check(os.path.exists(csv), 'the marker starts the CSV')
        check(host.wait_for('profile: writing bngavq_profile.csv', 2), 'the CSV start is logged')
        with open(csv) as f:
            header = f.readline()
        check(header == 't_ms,arr_ms,game_ms,host_us,drone_us,sim_t,sim_ms,lag_ms,step_m,exp_m,judder,speed,'
              'view,flags,thr,roll,retime_ms,jud_g,rot_jud\n', 'the CSV header: %r' % header)
        os.remove(marker)
        while time.monotonic() - started < 3 and 'profile: stopped' not in host.log():
            frame(mod)
            time.sleep(0.02)
        check('profile: stopped' in host.log(), 'removing the marker stops the CSV')

        check(mod.result(REMOVE) == (0, ''), 'remove')
        check(host.wait_for('drone removed', 5), 'the drone is removed')


def scenario_detonation(bin_dir, root):
    # The ending as a player leaves it in the warhead page: 1 s, then respawn.
    data = os.path.join(root, 'data')
    os.makedirs(data)
    with open(os.path.join(data, 'settings.json'), 'w') as f:
        f.write('{"version": 1, "kamikazeEndingDuration": 1.0, "kamikazeEndingThen": "respawn"}')
    ground = [((0, 0, 0), (0, 0, 1))]
    dt = 0.07  # 15 frames make 1.05 s, 14 only 0.98: no float tie at 1 s
    with running_host(bin_dir, root) as (host, mod):
        if not mod:
            return
        check(mod.result(SPAWN, spawn_payload((0, 0, 2))) == (0, ''), 'spawn')
        deadline = time.monotonic() + WAIT
        r = frame(mod, dt=dt, planes=ground)
        while not r.status & 0x1 and time.monotonic() < deadline:
            time.sleep(0.01)
            r = frame(mod, dt=dt, planes=ground)
        if not check(r.status & 0x1, 'the simulation runs before the detonation'):
            return
        check(not r.events & (EVENT_DETONATED | EVENT_RESPAWN), 'no warhead events before the detonation')

        # The detonation reaches the reply within a bounded number of frames;
        # frames before it start no countdown.
        r = frame(mod, dt=dt, planes=ground, flags=FLAG_DETONATE)
        for _ in range(100):
            if r.events & EVENT_DETONATED:
                break
            check(not r.events & EVENT_RESPAWN, 'no respawn before the detonation')
            r = frame(mod, dt=dt, planes=ground)
        if not check(r.events & EVENT_DETONATED, 'event 0x80 after a test detonation'):
            return
        drone = r.f32(120, 3)
        check(all(math.isfinite(v) for v in r.detonation), 'a finite detonation position %r' % (r.detonation,))
        check(math.dist(r.detonation, drone) < 1.0,
              'the detonation at the drone (%r, drone at %r)' % (r.detonation, drone))
        check(host.wait_for('test detonation: ', 5), 'the test detonation is logged')
        check(host.wait_for('ending: 1.0 s, then 0', 5), 'the ending read from settings.json: ' + host.log())

        # The countdown runs on unpaused dt from the detonation's frame on:
        # 20 paused frames (1.4 s) in the middle count nothing.
        counted, respawns, at = dt, 0, None
        check(not r.events & EVENT_RESPAWN, 'no respawn in the detonation frame')
        plan = [0] * 5 + [FLAG_PAUSED] * 20 + [0] * 25
        for flags in plan:
            r = frame(mod, dt=dt, planes=ground, flags=flags)
            check(not r.events & EVENT_DETONATED, 'event 0x80 only once')
            if not flags & FLAG_PAUSED:
                counted += dt
            if r.events & EVENT_RESPAWN:
                check(not flags & FLAG_PAUSED, 'no event 0x08 in a paused frame')
                respawns += 1
                at = counted
        check(respawns == 1, 'event 0x08 exactly once (got %d)' % respawns)
        check(at is not None and 1.0 <= at < 1.0 + dt,
              'event 0x08 on the frame where unpaused dt reaches 1 s (at %r s)' % at)
        # The warhead installed for the test is gone again; the ending stays.
        with open(os.path.join(data, 'settings.json')) as f:
            saved = json.load(f)
        check(saved.get('kamikazeInstalled') == [] and saved.get('kamikazeEndingDuration') == 1.0,
              'settings after the test detonation: %r' % saved)


SCENARIOS = {'protocol': scenario_protocol, 'instances': scenario_instances, 'textures': scenario_textures,
             'drone': scenario_drone, 'detonation': scenario_detonation}


def main():
    if len(sys.argv) != 3 or sys.argv[2] not in SCENARIOS:
        print(__doc__)
        return 2
    bin_dir = os.path.abspath(sys.argv[1])
    root = tempfile.mkdtemp(prefix='avq-fake-mod-')
    try:
        SCENARIOS[sys.argv[2]](bin_dir, root)
    except Exception as e:  # a broken connection or a missing file is a failure, not a hang
        failures.append('%s: %s' % (type(e).__name__, e))
        print('FAIL:', failures[-1], flush=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)
    print('%s: %s' % (sys.argv[2], 'ok' if not failures else '%d failures' % len(failures)))
    return 0 if not failures else 1


if __name__ == '__main__':
    sys.exit(main())
