#!/usr/bin/env python3
"""Generates a benchmark database of a chosen size, and the same rows as a
SQLite 2.1 file. Deterministic.

    bench/make_big_bench.py SIZE OUT.db [OUT2.db]

SIZE: 20k (a quick look), 1m (1,000,000 rows), 10m (10,000,000 rows) or 4g (about 4 GB).

Tables: events (70% of the rows; two indexes, one on two columns), users
(10%), documents (2%, every tenth body long enough to overflow its page),
tags (18%, no rowid alias) and blobs (4 KB blobs). OUT2.db holds the same
rows as SQLite 2.8 stores them: every value as its text (reals as %.15g,
blobs as hexadecimal), 1024-byte pages, B-trees whose interior pages hold
rows too; the indexes are listed in its schema with empty trees.
"""
import os
import sqlite3
import struct
import sys

from hostile_files import record2  # SQLite 2 records

SIZES = {"20k": (20_000, 50), "1m": (1_000_000, 2_000), "10m": (10_000_000, 20_000), "4g": (25_000_000, 250_000)}
WORDS = ["alpha", "bravo", "charlie", "delta", "echo", "foxtrot", "golf", "hotel", "india",
         "juliett", "kilo", "lima", "mike", "november", "oscar", "papa", "quebec", "romeo",
         "sierra", "tango", "uniform", "victor", "whiskey", "xray", "yankee", "zulu"]

SCHEMA = [
    ("events", "CREATE TABLE events(id INTEGER PRIMARY KEY, ts REAL, kind TEXT, user_id INTEGER, amount REAL, note TEXT)"),
    ("users", "CREATE TABLE users(id INTEGER PRIMARY KEY, name TEXT, email TEXT, created REAL, score INTEGER)"),
    ("documents", "CREATE TABLE documents(id INTEGER PRIMARY KEY, title TEXT, body TEXT, version INTEGER)"),
    ("tags", "CREATE TABLE tags(event_id INTEGER, tag TEXT, weight REAL)"),
    ("blobs", "CREATE TABLE blobs(id INTEGER PRIMARY KEY, data BLOB)"),
]
INDEXES = [
    ("events_user", "events", "CREATE INDEX events_user ON events(user_id)"),
    ("events_kind_ts", "events", "CREATE INDEX events_kind_ts ON events(kind, ts)"),
]


def text(seed, n):
    return " ".join(WORDS[(seed * 7 + k * 13 + (seed >> 3)) % len(WORDS)] for k in range(n))


def tables(rows, blobs):
    """Each table's rows, generated on demand: (name, iterator)."""
    n_events, n_users, n_docs = rows * 70 // 100, rows * 10 // 100, rows * 2 // 100
    n_tags = rows - n_events - n_users - n_docs

    def events():
        for i in range(1, n_events + 1):
            yield (i, 1.7e9 + i * 0.37, WORDS[i % len(WORDS)], (i * 7919) % 100003,
                   ((i * 104729) % 2000001 - 1000000) / 1000.0, None if i % 7 == 0 else text(i, 3 + i % 11))

    def users():
        for i in range(1, n_users + 1):
            yield (i, f"user {i}", f"user{i}@example.org", 1.6e9 + i, (i * 2654435761) % (1 << 40) - (1 << 39))

    def documents():
        for i in range(1, n_docs + 1):
            yield (i, text(i, 6), text(i, 600 + i % 1800) if i % 10 == 0 else text(i, 20 + i % 100), 1 + i % 8)

    def tags():
        for i in range(1, n_tags + 1):
            yield ((i * 48271) % max(n_events, 1) + 1, WORDS[(i * 3) % len(WORDS)], (i % 1000) / 1000.0)

    def blob_rows():
        base = bytes(range(256)) * 16
        for i in range(1, blobs + 1):
            k = i % 256
            yield (i, base[k:] + base[:k])

    return [("events", events()), ("users", users()), ("documents", documents()), ("tags", tags()),
            ("blobs", blob_rows())]


def write_sqlite3(path, rows, blobs):
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path)
    db.executescript("PRAGMA page_size=4096; PRAGMA journal_mode=OFF; PRAGMA synchronous=OFF; PRAGMA cache_size=-200000;")
    for _, sql in SCHEMA:
        db.execute(sql)
    for name, it in tables(rows, blobs):
        marks = ",".join("?" * len(next(s for t, s in SCHEMA if t == name).split("(", 1)[1].split(",")))
        db.executemany(f"INSERT INTO {name} VALUES({marks})", it)
        db.commit()
    for _, _, sql in INDEXES:
        db.execute(sql)
    db.commit()
    db.close()


# ---- SQLite 2.1 file (little-endian flavour), 1024-byte pages ----

PAGE = 1024


class Sqlite2Writer:
    def __init__(self, path):
        self.f = open(path, "wb")
        self.next_page = 3  # 1: header, 2: the master table's root
        self.f.truncate(2 * PAGE)

    def allocate(self):
        n = self.next_page
        self.next_page += 1
        return n

    def write_page(self, number, data):
        assert len(data) == PAGE
        self.f.seek((number - 1) * PAGE)
        self.f.write(data)

    def cell(self, rowid, data):
        """The cell body after its 12-byte header, with data spilled to overflow pages."""
        key = ((rowid & 0xFFFFFFFF) ^ 0x80000000).to_bytes(4, "big")
        payload = key + data
        if len(payload) <= 236:
            return payload + b"\0" * ((4 - len(payload) % 4) % 4), len(data)
        rest = payload[236:]
        pages = [self.allocate() for _ in range((len(rest) + 1019) // 1020)]
        for k, p in enumerate(pages):
            chunk = rest[k * 1020:(k + 1) * 1020]
            nxt = pages[k + 1] if k + 1 < len(pages) else 0
            self.write_page(p, struct.pack("<I", nxt) + chunk + b"\0" * (1020 - len(chunk)))
        return payload[:236] + struct.pack("<I", pages[0]), len(data)

    @staticmethod
    def page(cells, right):
        """cells: (left child, body, data size); laid out in key order from offset 8."""
        out = bytearray(PAGE)
        at = 8
        first = 8 if cells else 0
        for k, (left, body, size) in enumerate(cells):
            nxt = at + 12 + len(body) if k + 1 < len(cells) else 0
            out[at:at + 12] = struct.pack("<IHHBBH", left, 4, nxt, 0, size >> 16, size & 0xFFFF)
            out[at + 12:at + 12 + len(body)] = body
            at += 12 + len(body)
        free = 0
        if PAGE - at >= 4:
            free = at
            out[at:at + 4] = struct.pack("<HH", PAGE - at, 0)
        out[0:8] = struct.pack("<IHH", right, first, free)
        return bytes(out)

    def tree(self, rows, root=None):
        """Writes a table B-tree of (rowid, fields) in rowid order; its root page."""
        levels = []  # per level: [cells, used, waiting(full cells, right, up) or None, wrote]

        def level(k):
            while len(levels) <= k:
                levels.append([[], 0, None, False])
            return levels[k]

        def write(k, cells, right):
            p = self.allocate()
            self.write_page(p, self.page(cells, right))
            level(k)[3] = True
            return p

        def push(k, child, body, size):
            lv = level(k)
            if lv[2] is not None:
                full, right, up = lv[2]
                lv[2] = None
                p = write(k, full, right)
                lv[0], lv[1] = [(child, body, size)], 12 + len(body)
                push(k + 1, p, up[0], up[1])
                return
            if 8 + lv[1] + 12 + len(body) <= PAGE:
                lv[0].append((child, body, size))
                lv[1] += 12 + len(body)
                return
            lv[2] = (lv[0], child, (body, size))
            lv[0], lv[1] = [], 0

        def close(k, right):
            lv = level(k)
            if lv[2] is not None:
                full, held_right, up = lv[2]
                lv[2] = None
                last = full.pop()
                p = write(k, full, last[0])
                lv[0], lv[1] = [(held_right, up[0], up[1])], 12 + len(up[0])
                push(k + 1, p, last[1], last[2])
            if not lv[3]:
                return self.page(lv[0], right)
            p = write(k, lv[0], right)
            return close(k + 1, p)

        for rowid, fields in rows:
            body, size = self.cell(rowid, record2(fields))
            push(0, 0, body, size)
        image = close(0, 0)
        if root is None:
            root = self.allocate()
        self.write_page(root, image)
        return root

    def finish(self, master_rows):
        self.tree(master_rows, root=2)
        header = bytearray(PAGE)
        magic = b"** This file contains an SQLite 2.1 database **"
        header[0:len(magic)] = magic
        struct.pack_into("<IIIiiiii", header, 48, 0xDAE37528, 0, 0, 1, 4, 2000, 1, 0)
        # The master table's root was written last, at page 2: keep it.
        self.write_page(1, bytes(header))
        self.f.close()


def as_text(v):
    if v is None:
        return None
    if isinstance(v, bytes):
        return v.hex()
    if isinstance(v, float):
        return "%.15g" % v
    return str(v)


def write_sqlite2(path, rows, blobs):
    w = Sqlite2Writer(path)
    master = []
    roots = {}
    for name, it in tables(rows, blobs):
        alias = name != "tags"

        def rows_of(it=it, alias=alias):
            for k, r in enumerate(it, 1):
                if alias:
                    yield r[0], [None] + [as_text(v) for v in r[1:]]
                else:
                    yield k, [as_text(v) for v in r]
        roots[name] = w.tree(rows_of())
    for name, sql in SCHEMA:
        master.append(["table", name, name, str(roots[name]), sql])
    for name, table, sql in INDEXES:
        p = w.allocate()
        w.write_page(p, Sqlite2Writer.page([], 0))
        master.append(["index", name, table, str(p), sql])
    w.finish([(k, fields) for k, fields in enumerate(master, 1)])


def main():
    size, out = sys.argv[1], sys.argv[2]
    rows, blobs = SIZES[size]
    write_sqlite3(out, rows, blobs)
    print(f"{out}: {os.path.getsize(out)} bytes, {rows + blobs} rows")
    if len(sys.argv) > 3:
        write_sqlite2(sys.argv[3], rows, blobs)
        print(f"{sys.argv[3]}: {os.path.getsize(sys.argv[3])} bytes")


if __name__ == "__main__":
    main()
