"""Damage made here, byte by byte, on intact SQLite 3 files: the kinds that put
rows in the wrong place or hide them rather than destroy them.

    crosslink       a left-child pointer of one table's interior page and one
                    of another table's are swapped
    wr_root         the root page of every WITHOUT ROWID table is zeroed
    schema_keyword  "CREATE TABLE" of the largest table reads "CREAUE TABLE"
    schema_type     the first "INTEGER" of a table statement reads "IN\\x14EGER"
    schema_name     one byte of the largest table's name in its statement flipped
    schema_tblname  one byte of its tbl_name flipped
    dbsize_half     the database-size field of the header halved
    dbsize_twice    the database-size field doubled
    freelist_live   the first freelist trunk field names a live table leaf
    payload_len     every cell of one leaf of the largest table declares the
                    largest payload length its varint can hold
    serial_type     one text serial type of every record of that leaf claims
                    more bytes than the record has

Variants(path) gives {kind: bytes} for the kinds that apply to the file.
"""
import sqlite3
import struct


def read_varint(b, i):
    v = 0
    for k in range(8):
        c = b[i + k]
        v = (v << 7) | (c & 0x7F)
        if c < 0x80:
            return v, k + 1
    return (v << 8) | b[i + 8], 9


class File:
    def __init__(self, data):
        self.d = bytearray(data)
        ps = struct.unpack(">H", self.d[16:18])[0]
        self.ps = 65536 if ps == 1 else ps
        self.usable = self.ps - self.d[20]
        self.encoding = struct.unpack(">I", self.d[56:60])[0]
        self.pages = len(self.d) // self.ps

    def start(self, p):
        return (p - 1) * self.ps

    def hdr(self, p):
        return self.start(p) + (100 if p == 1 else 0)

    def type(self, p):
        return self.d[self.hdr(p)]

    def cells(self, p):
        """Absolute offsets of the cells of page p."""
        h = self.hdr(p)
        t = self.d[h]
        n = struct.unpack(">H", self.d[h + 3:h + 5])[0]
        arr = h + (12 if t in (2, 5) else 8)
        return [self.start(p) + struct.unpack(">H", self.d[arr + 2 * i:arr + 2 * i + 2])[0] for i in range(n)]

    def right(self, p):
        h = self.hdr(p)
        return struct.unpack(">I", self.d[h + 8:h + 12])[0]

    def children(self, p):
        return [struct.unpack(">I", self.d[c:c + 4])[0] for c in self.cells(p)] + [self.right(p)]

    def leaves(self, root):
        out, stack, seen = [], [root], set()
        while stack:
            p = stack.pop()
            if p in seen or not 1 <= p <= self.pages:
                continue
            seen.add(p)
            t = self.type(p)
            if t == 13:
                out.append(p)
            elif t == 5:
                stack.extend(reversed(self.children(p)))
        return out

    def text(self, s):
        if self.encoding == 2:
            return s.encode("utf-16-le")
        if self.encoding == 3:
            return s.encode("utf-16-be")
        return s.encode()


def schema(path):
    db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
    rows = db.execute("SELECT type, name, tbl_name, rootpage, sql FROM sqlite_master").fetchall()
    counts = {}
    for t, name, _, _, _ in rows:
        if t == "table":
            counts[name] = db.execute(f'SELECT count(*) FROM "{name.replace(chr(34), chr(34) * 2)}"').fetchone()[0]
    db.close()
    return rows, counts


def crosslink(f, tables):
    # Two rowid tables with interior roots: swap a left child of each.
    roots = [(name, root) for name, root, wr in tables if not wr and f.type(root) == 5 and f.cells(root)]
    if len(roots) < 2:
        return None
    (_, a), (_, b) = roots[0], roots[1]
    ca, cb = f.cells(a), f.cells(b)
    x, y = ca[len(ca) // 2], cb[0]
    f.d[x:x + 4], f.d[y:y + 4] = bytes(f.d[y:y + 4]), bytes(f.d[x:x + 4])
    return f.d


def wr_root(f, tables):
    roots = [root for _, root, wr in tables if wr]
    if not roots:
        return None
    for root in roots:
        f.d[f.start(root):f.start(root) + f.ps] = bytes(f.ps)
    return f.d


def largest(tables, counts):
    rowid = [(counts.get(n, 0), n, r) for n, r, wr in tables if not wr]
    return max(rowid)[1:] if rowid else (None, None)


def replace_once(f, old, new):
    at = f.d.find(old)
    if at < 0 or len(old) != len(new):
        return None
    f.d[at:at + len(old)] = new
    return f.d


def schema_keyword(f, rows, counts, tables):
    name, _ = largest(tables, counts)
    sql = next((s for t, n, _, _, s in rows if t == "table" and n == name), None)
    if not sql or not sql.startswith("CREATE TABLE"):
        return None
    return replace_once(f, f.text(sql[:40]), f.text("CREAUE TABLE" + sql[12:40]))


def schema_type(f, rows):
    for t, _, _, _, sql in rows:
        if t == "table" and sql and "INTEGER" in sql:
            at = sql.index("INTEGER")
            old = sql[:at + 7]
            return replace_once(f, f.text(old), f.text(old[:-5] + "\x14EGER"))
    return None


def flip(s):
    c = s[-1]
    return s[:-1] + chr(ord(c) ^ 0x02)


def schema_name(f, rows, counts, tables):
    name, _ = largest(tables, counts)
    sql = next((s for t, n, _, _, s in rows if t == "table" and n == name), None)
    if not sql or not sql.startswith("CREATE TABLE " + name):
        return None
    head = "CREATE TABLE " + name
    return replace_once(f, f.text(head), f.text(flip(head)))


def schema_tblname(f, counts, tables):
    name, _ = largest(tables, counts)
    if name is None:
        return None
    # The record holds type, name, tbl_name back to back.
    old = f.text("table" + name + name)
    return replace_once(f, old, f.text("table" + name + flip(name)))


def dbsize(f, factor):
    n = struct.unpack(">I", f.d[28:32])[0]
    f.d[28:32] = struct.pack(">I", max(1, int(n * factor)))
    return f.d


def freelist_live(f, counts, tables):
    _, root = largest(tables, counts)
    if root is None:
        return None
    leaves = f.leaves(root)
    if not leaves:
        return None
    f.d[32:36] = struct.pack(">I", leaves[len(leaves) // 2])
    if struct.unpack(">I", f.d[36:40])[0] == 0:
        f.d[36:40] = struct.pack(">I", 1)
    return f.d


def middle_leaf(f, counts, tables):
    _, root = largest(tables, counts)
    if root is None:
        return None
    leaves = [p for p in f.leaves(root) if len(f.cells(p)) >= 2]
    return leaves[len(leaves) // 2] if leaves else None


def payload_len(f, counts, tables):
    leaf = middle_leaf(f, counts, tables)
    if leaf is None:
        return None
    for c in f.cells(leaf):
        _, n = read_varint(f.d, c)
        if n == 1:
            f.d[c] = 0x7F
        elif n == 2:
            f.d[c:c + 2] = b"\xff\x7f"
    return f.d


def serial_type(f, counts, tables):
    leaf = middle_leaf(f, counts, tables)
    if leaf is None:
        return None
    changed = False
    for c in f.cells(leaf):
        p, n = read_varint(f.d, c)
        _, m = read_varint(f.d, c + n)
        rec = c + n + m
        size, k = read_varint(f.d, rec)
        i = rec + k
        while i < rec + size:
            t, w = read_varint(f.d, i)
            # A one-byte text type: claim 20 more bytes (still one byte).
            if w == 1 and t >= 13 and t % 2 == 1 and t + 40 < 0x80:
                f.d[i] = t + 40
                changed = True
                break
            i += w
    return f.d if changed else None


def Variants(path):
    data = open(path, "rb").read()
    rows, counts = schema(path)
    tables = [(n, r, bool(s) and "WITHOUT ROWID" in s.upper()) for t, n, _, r, s in rows if t == "table" and r]
    makers = {
        "crosslink": lambda f: crosslink(f, tables),
        "wr_root": lambda f: wr_root(f, tables),
        "schema_keyword": lambda f: schema_keyword(f, rows, counts, tables),
        "schema_type": lambda f: schema_type(f, rows),
        "schema_name": lambda f: schema_name(f, rows, counts, tables),
        "schema_tblname": lambda f: schema_tblname(f, counts, tables),
        "dbsize_half": lambda f: dbsize(f, 0.5),
        "dbsize_twice": lambda f: dbsize(f, 2),
        "freelist_live": lambda f: freelist_live(f, counts, tables),
        "payload_len": lambda f: payload_len(f, counts, tables),
        "serial_type": lambda f: serial_type(f, counts, tables),
    }
    out = {}
    for kind, make in makers.items():
        made = make(File(data))
        if made is not None and bytes(made) != data:
            out[kind] = bytes(made)
    return out
