#!/usr/bin/env python3
"""Fidelity evaluation: intact databases shaped like real applications' go in,
and save and dump | sqlite3 -bail must give back the same database.

Each file of bench/fidelity_corpus/ holds one application's published schema
(the source is named in its first lines). For each, a database is built with
the SQLite library (tables and virtual tables, rows of every storage class
the columns take, a few rows deleted, ANALYZE, then indexes, views and
triggers, then the header settings the file names), in a page size and text
encoding chosen per application. Then

  veltrane-recover save FILE -o saved.db
  veltrane-recover dump FILE | sqlite3 -bail dumped.db

and every table is compared with SQLite as the oracle: the schema text and
every row (rowid, value and storage class). A table is exact when both are
the same; rows are counted exact one by one; metadata is kept when page
size, encoding, auto_vacuum, user_version, application_id and every index,
view and trigger text are the same.

Usage: bench/fidelity.py [--bin build/test/bin/veltrane-recover] [--work DIR] [--shell sqlite3]
"""
import argparse
import collections
import os
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
CORPUS = os.path.join(HERE, 'fidelity_corpus')
PAGE_SIZES = [4096, 1024, 32768, 512, 65536, 8192, 2048, 16384]
ENCODINGS = ['UTF-8', 'UTF-8', 'UTF-16le', 'UTF-16be']
ROWS = 40


def statements(script):
    """The statements of a script, in order (comments before them dropped)."""
    out, current = [], ''
    for line in script.splitlines(keepends=True):
        if not current and (line.strip().startswith('--') or not line.strip()):
            continue
        current += line
        if sqlite3.complete_statement(current):
            out.append(current.strip().rstrip(';').strip())
            current = ''
    return out


def column_value(affinity_type, name, i, nullable):
    """A value for row i of a column: unique per row, of the storage class the
    column's type suggests, with NULLs, long texts and odd characters."""
    t = (affinity_type or '').upper()
    if nullable and i % 7 == 3:
        return None
    if 'INT' in t or 'BOOL' in t:
        return i * 7919 - 100 if i % 11 else 2**40 + i
    if any(k in t for k in ('CHAR', 'CLOB', 'TEXT')):
        text = '%s %d ünï "q" \'s\'' % (name, i)
        if i % 10 == 9:
            text += ' long' * 700  # overflow pages
        if i % 13 == 5:
            text += '\r\nline two\n'
        return text.ljust(40, '~')
    if 'BLOB' in t:
        return bytes([i % 256, 0, 255]) * (i % 5 + 1)
    if any(k in t for k in ('REAL', 'FLOA', 'DOUB')):
        return i / 7.0 if i % 4 else float(i)
    # NUMERIC or no type: every storage class in turn
    kinds = [i, i + 0.5, 'x%d' % i, bytes([i % 256, 1]), str(i * 3)]
    return kinds[i % len(kinds)]


def build(path, script, index):
    rewrites = re.findall(r'^-- rewrite: (.*?) => (.*?)$', script, re.M)
    if os.path.exists(path):
        os.remove(path)
    db = sqlite3.connect(path, isolation_level=None)
    db.execute('PRAGMA page_size=%d' % PAGE_SIZES[index % len(PAGE_SIZES)])
    db.execute("PRAGMA encoding='%s'" % ENCODINGS[index % len(ENCODINGS)])
    db.execute('PRAGMA auto_vacuum=%d' % (index % 3))
    later, pragmas = [], []
    db.execute('BEGIN')
    for s in statements(script):
        head = s.split(None, 3)
        word = head[1].upper() if len(head) > 1 else ''
        if head[0].upper() == 'PRAGMA':
            pragmas.append(s)
        elif word in ('TABLE', 'VIRTUAL'):
            db.execute(s)
        else:
            later.append(s)  # indexes, views and triggers after the rows
    failed = 0
    for (name, sql) in db.execute("SELECT name, sql FROM sqlite_master WHERE type='table'").fetchall():
        if sql.upper().startswith('CREATE VIRTUAL'):
            pass
        elif db.execute("SELECT count(*) FROM sqlite_master WHERE type='table' AND ? LIKE name || '\\_%' ESCAPE '\\' "
                        "AND sql LIKE 'CREATE VIRTUAL%'", (name,)).fetchone()[0]:
            continue  # a shadow table: its module fills it
        q = '"%s"' % name.replace('"', '""')
        cols = [c for c in db.execute('PRAGMA table_xinfo(%s)' % q).fetchall() if c[6] == 0]
        rtree = 'USING RTREE' in sql.upper().replace('USING  ', 'USING ')
        for i in range(1, ROWS + 1):
            if rtree:
                values = [i] + [v for k in range((len(cols) - 1) // 2) for v in (float(i + k), float(i + k + 1))]
            else:
                values = [column_value(c[2], c[1], i, not c[3] and not c[5]) for c in cols]
            try:
                db.execute('INSERT INTO %s(%s) VALUES(%s)' % (
                    q, ', '.join('"%s"' % c[1].replace('"', '""') for c in cols), ', '.join('?' * len(cols))), values)
            except sqlite3.Error:
                failed += 1
        # Gaps in the keys and free pages, as a used file has them.
        if not sql.upper().startswith('CREATE VIRTUAL') and 'WITHOUT ROWID' not in sql.upper():
            db.execute('DELETE FROM %s WHERE rowid IN (SELECT rowid FROM %s ORDER BY rowid DESC LIMIT 2)' % (q, q))
            db.execute('DELETE FROM %s WHERE rowid IN (SELECT rowid FROM %s LIMIT 1 OFFSET 5)' % (q, q))
    for s in later:
        db.execute(s)
    db.execute('COMMIT')
    db.execute('ANALYZE')
    for s in pragmas:
        db.execute(s)
    if rewrites:
        db.execute('PRAGMA writable_schema=ON')
        for old, new in rewrites:
            db.execute('UPDATE sqlite_master SET sql = replace(sql, ?, ?)', (old, new))
        db.execute('PRAGMA writable_schema=OFF')
    db.close()
    return failed


def snapshot(path):
    """Schema entries, header settings and every table's rows, by name."""
    out = {'tables': {}, 'others': {}, 'pragmas': {}}
    if not os.path.exists(path):
        return out
    db = sqlite3.connect('file:%s?mode=ro' % path, uri=True)
    db.text_factory = bytes
    for p in ('page_size', 'encoding', 'auto_vacuum', 'user_version', 'application_id'):
        out['pragmas'][p] = db.execute('PRAGMA %s' % p).fetchone()[0]
    for (kind, name, sql) in db.execute('SELECT type, name, sql FROM sqlite_master').fetchall():
        kind, name = kind.decode(), name.decode('utf-8', 'replace')
        if kind != 'table':
            out['others'][(kind, name)] = sql
            continue
        q = '"%s"' % name.replace('"', '""')
        try:
            cols = [c[1].decode() for c in db.execute('PRAGMA table_xinfo(%s)' % q).fetchall()]
            lower = [c.lower() for c in cols]
            rowid = next((r for r in ('rowid', '_rowid_', 'oid') if r not in lower), None)
            has_rowid = b'WITHOUT ROWID' not in (sql or b'').upper() and rowid is not None
            sel = ', '.join('typeof("%s"), "%s"' % (c.replace('"', '""'), c.replace('"', '""')) for c in cols)
            rows = db.execute('SELECT %s%s FROM %s' % (rowid + ', ' if has_rowid else '', sel, q)).fetchall()
        except sqlite3.Error as e:
            rows = [('error', str(e))]
        out['tables'][name] = (sql, rows)
    db.close()
    return out


def compare(src, out):
    """(tables exact, tables, rows exact, rows, metadata kept, what differs)."""
    tables = exact = rows = rows_exact = 0
    differs = []
    for name, (sql, want) in src['tables'].items():
        tables += 1
        rows += len(want)
        got_sql, got = out['tables'].get(name, (None, []))
        left = collections.Counter(got)
        same_rows = 0
        for r in want:
            if left[r] > 0:
                left[r] -= 1
                same_rows += 1
        rows_exact += same_rows
        if got_sql == sql and same_rows == len(want) == len(got):
            exact += 1
        else:
            differs.append('table %s (%s; %d of %d rows)' % (
                name, 'schema text differs' if got_sql != sql else 'schema same', same_rows, len(want)))
    meta = src['pragmas'] == out['pragmas'] and src['others'] == out['others']
    if src['pragmas'] != out['pragmas']:
        differs.append('pragmas %s -> %s' % (src['pragmas'], out['pragmas']))
    for key in sorted(set(src['others']) | set(out['others'])):
        if src['others'].get(key) != out['others'].get(key):
            differs.append('%s %s' % key)
    return tables, exact, rows, rows_exact, meta, differs


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument('--bin', default=os.path.join(HERE, '..', 'build', 'test', 'bin', 'veltrane-recover'))
    ap.add_argument('--shell', default='sqlite3')
    ap.add_argument('--work', default=None)
    ap.add_argument('-v', '--verbose', action='store_true')
    args = ap.parse_args()
    work = args.work or tempfile.mkdtemp(prefix='fidelity.')
    os.makedirs(work, exist_ok=True)
    totals = {m: [0, 0, 0, 0, 0, 0] for m in ('save', 'dump')}
    print('%-20s %-9s %6s | %-28s | %-28s' % ('application', 'encoding', 'page', 'save: tables  rows  meta exit',
                                             'dump: tables  rows  meta exit'))
    for index, name in enumerate(sorted(f for f in os.listdir(CORPUS) if f.endswith('.sql'))):
        app = name[:-4]
        script = open(os.path.join(CORPUS, name), encoding='utf-8').read()
        folder = os.path.join(work, app)
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        source = os.path.join(folder, app + '.db')
        build(source, script, index)
        want = snapshot(source)
        cells = []
        for mode in ('save', 'dump'):
            target = os.path.join(folder, mode + 'd.db')
            if mode == 'save':
                run = subprocess.run([args.bin, 'save', '-q', source, '-o', target], capture_output=True)
                status = run.returncode
            else:
                run = subprocess.run([args.bin, 'dump', '-q', source], capture_output=True)
                status = run.returncode
                with open(os.path.join(folder, 'dump.sql'), 'wb') as f:
                    f.write(run.stdout)
                shell = subprocess.run([args.shell, '-bail', target], input=run.stdout, capture_output=True)
                if shell.returncode != 0:
                    status = 'shell %d' % shell.returncode
            tables, exact, rows, rows_exact, meta, differs = compare(want, snapshot(target))
            t = totals[mode]
            for k, v in enumerate((tables, exact, rows, rows_exact, 1, int(meta))):
                t[k] += v
            cells.append('%4d/%-4d %5d/%-5d %-4s %-4s' % (exact, tables, rows_exact, rows, 'yes' if meta else 'no',
                                                            status))
            if args.verbose and (differs or status != 0):
                for d in differs:
                    print('    %s %s: %s' % (app, mode, d))
                if status != 0:
                    print('    %s %s: %s' % (app, mode, run.stderr.decode('utf-8', 'replace').strip()[-600:]))
        print('%-20s %-9s %6d | %s | %s' % (app, ENCODINGS[index % len(ENCODINGS)],
                                            PAGE_SIZES[index % len(PAGE_SIZES)], cells[0], cells[1]))
    for mode, (tables, exact, rows, rows_exact, files, meta) in totals.items():
        print('%s: tables exact %d/%d (%.1f%%), rows exact %d/%d (%.1f%%), metadata kept %d/%d files' % (
            mode, exact, tables, 100.0 * exact / max(tables, 1), rows_exact, rows, 100.0 * rows_exact / max(rows, 1),
            meta, files))


if __name__ == '__main__':
    sys.exit(main())
