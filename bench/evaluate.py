#!/usr/bin/env python3
"""Recovery evaluation: for every case of the SQLite 3 fixtures (and damaged
copies of the SQLite 2 fixtures) the share of true rows that come back
exactly, from `veltrane-recover save` and from SQLite's own
`sqlite3 FILE .recover | sqlite3 OUT`, side by side, with the totals.

A true row counts as recovered when a row of the same-named table, or of a
lost-and-found table (its bookkeeping columns dropped), equals it as a whole:
an integer equals a real of the same value, a text never equals a blob,
reals compare exactly. Each recovered row matches at most one true row. The
SQLite 2 cases compare every value as text (CAST AS TEXT), since SQLite 2
keeps every value as the text it was written as.

The carving is scored from a second save with --deleted: the deleted rows
of the truth (deleted_rows) found in the tables NAME__deleted (provenance
columns dropped), the carved records equal to a live row of the truth (on an
intact file each would be a live row reported as deleted), and the true rows
that come back only from carving (in NAME__deleted and not in the live
output: rows of a destroyed page whose older copy survived). .recover's
deleted rows are those of the truth found anywhere in its output.

    bench/evaluate.py --tool build/release/bin/veltrane-recover --ref build/reference/sqlite3-ref
"""
import argparse
import collections
import json
import os
import random
import shutil
import sqlite3
import subprocess
import sys
import tempfile

import damage_kinds

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.normpath(os.path.join(HERE, "..", "..", "shared", "fixtures"))


def norm(value):
    """A comparable form of a value: ('n',) null, ('num', x), ('t', s), ('b', bytes)."""
    if value is None:
        return ("n",)
    if isinstance(value, bool):
        return ("num", int(value))
    if isinstance(value, (int, float)):
        return ("num", value)
    if isinstance(value, str):
        return ("t", value)
    if isinstance(value, (bytes, bytearray, memoryview)):
        return ("b", bytes(value))
    if isinstance(value, dict) and "real" in value:
        return ("num", float(value["real"]))
    if isinstance(value, dict) and "blob" in value:
        return ("b", bytes.fromhex(value["blob"]))
    return ("?", repr(value))


def key(row):
    return tuple(norm(v) for v in row)


def quote(name):
    return '"' + name.replace('"', '""') + '"'


def read_tables(path, as_text=False):
    """{lower-case table name: (columns, rows)} of a database; {} when it cannot be read.
    as_text: every value as CAST(value AS TEXT), as the SQLite 2 library hands them out."""
    out = {}
    if not os.path.exists(path):
        return out
    try:
        db = sqlite3.connect(f"file:{path}?mode=ro", uri=True)
        db.text_factory = lambda b: b.decode("utf-8", "replace")
        names = [r[0] for r in db.execute("SELECT name FROM sqlite_master WHERE type='table'")]
        for name in names:
            try:
                cur = db.execute(f"SELECT * FROM {quote(name)}")
                cols = [d[0] for d in cur.description]
                if as_text:
                    cur.close()
                    texts = ", ".join(f"CAST({quote(c)} AS TEXT)" for c in cols)
                    cur = db.execute(f"SELECT {texts} FROM {quote(name)}")
                out[name.lower()] = (cols, cur.fetchall())
            except sqlite3.Error:
                pass
        db.close()
    except sqlite3.Error:
        pass
    return out


def value_set(row):
    """The values of a row without its NULLs, in no order: a row that another
    table's record filled keeps its values whatever the column order."""
    return tuple(sorted((norm(v) for v in row if v is not None), key=repr))


def score(truth_tables, recovered):
    """(rows recovered exactly, true rows, rows in a wrong table) over all
    tables of a truth. A row of a recovered table is in a wrong table when it
    matches no true row of its own table but holds the values of a true row
    of another table."""
    found = total = wrong = 0
    lost = []  # rows of lost-and-found tables: (values, rowid)
    for name, (cols, rows) in recovered.items():
        if name.startswith("lost_and_found"):
            lower = [c.lower() for c in cols]
            if "nfield" in lower:  # rootpgno, pgno, nfield, id, c0, c1, ...
                first = lower.index("nfield") + 2
                for r in rows:
                    nfield = r[lower.index("nfield")]
                    nfield = int(nfield) if nfield not in (None, "") else 0  # text when read as texts
                    lost.append((list(r[first:first + nfield]), r[lower.index("id")]))
            else:  # page number and rowid first, then the values
                for r in rows:
                    lost.append((list(r[2:]), r[1]))
    all_sets = {t.lower(): collections.Counter(value_set(r) for r in v["rows"]) for t, v in truth_tables.items()}
    for tname, t in truth_tables.items():
        cols = t["columns"]
        truth_rows = t["rows"]
        total += len(truth_rows)
        pool = collections.Counter()
        own = collections.Counter()
        rec = recovered.get(tname.lower())
        if rec:
            rcols, rrows = rec
            index = {c.lower(): i for i, c in enumerate(rcols)}
            if all(c.lower() in index for c in cols):
                order = [index[c.lower()] for c in cols]
                for r in rrows:
                    k = key([r[i] for i in order])
                    pool[k] += 1
                    own[k] += 1
        ipk = t.get("ipk")
        for values, rowid in lost:
            if len(values) < len(cols):
                values = values + [None] * (len(cols) - len(values))
            if len(values) != len(cols):
                continue
            if ipk is not None and ipk >= 0 and values[ipk] is None:
                values = list(values)
                values[ipk] = rowid
            pool[key(values)] += 1
        for row in truth_rows:
            k = key(row)
            if own[k] > 0:
                own[k] -= 1
            if pool[k] > 0:
                pool[k] -= 1
                found += 1
        # What the table holds beyond its own rows, with another table's values.
        others = collections.Counter()
        for other, sets in all_sets.items():
            if other != tname.lower():
                others.update(sets)
        mine = all_sets[tname.lower()]
        for k, n in own.items():
            if n <= 0:
                continue
            vs = tuple(sorted((v for v in k if v != ("n",)), key=repr))
            if vs and others[vs] > 0 and mine[vs] == 0:
                wrong += n
    return found, total, wrong


# The provenance columns that lead every NAME__deleted table.
PROVENANCE = ["_source", "_page", "_offset", "_commit", "_frame", "_complete", "_rowid", "_state"]


def projected(truth_tables, recovered, suffix, skip=0):
    """{table: (truth columns, rows)}: the rows of each table NAME + suffix in
    the truth's column order (the first skip columns left out), for score()."""
    out = {}
    for tname, t in truth_tables.items():
        rec = recovered.get(tname.lower() + suffix)
        if not rec:
            continue
        rcols, rrows = rec
        index = {}
        for i, c in enumerate(rcols[skip:], skip):
            index.setdefault(c.lower(), i)
        if all(c.lower() in index for c in t["columns"]):
            order = [index[c.lower()] for c in t["columns"]]
            out[tname.lower()] = (t["columns"], [[r[i] for i in order] for r in rrows])
    return out


def score_carving(truth_tables, recovered):
    """Figures of a save with --deleted: truth deleted rows and those found in
    the NAME__deleted tables, carved records, those equal to a live true row,
    and the true rows found only in the carved records."""
    live = {n: r for n, r in recovered.items() if not n.endswith("__deleted")}
    carved = projected(truth_tables, recovered, "__deleted", len(PROVENANCE))
    deleted = {n: {"columns": t["columns"], "rows": t.get("deleted_rows", []), "ipk": t.get("ipk")}
               for n, t in truth_tables.items()}
    # The live output with each table's carved records added to its rows.
    live_rows = projected(truth_tables, live, "")
    both = dict(live)
    for name, (cols, rows) in carved.items():
        both[name] = (cols, live_rows.get(name, (cols, []))[1] + rows)
    return {
        "deleted": sum(len(t["rows"]) for t in deleted.values()),
        "deleted_found": score(deleted, carved)[0],
        "carved": sum(len(rows) for _, rows in carved.values()),
        "carved_live": score(truth_tables, carved)[0],
        "only_carved": score(truth_tables, both)[0] - score(truth_tables, live)[0],
    }


def sqlite2_ipk(sql, cols):
    """The INTEGER PRIMARY KEY column of a SQLite 2 table (stored as NULL, its value is the rowid), or None."""
    body = (sql or "")[(sql or "").find("(") + 1:]
    depth, part, parts = 0, "", []
    for ch in body:
        if ch == "(":
            depth += 1
        elif ch == ")":
            if depth == 0:
                break
            depth -= 1
        if ch == "," and depth == 0:
            parts.append(part)
            part = ""
        else:
            part += ch
    parts.append(part)
    for p in parts:
        words = p.upper().split()
        if len(words) >= 4 and words[1] == "INTEGER" and words[2:4] == ["PRIMARY", "KEY"]:
            name = p.split()[0].strip('"[]`')
            for i, c in enumerate(cols):
                if c.lower() == name.lower():
                    return i
    return None


def sqlite2_truth(path):
    j = json.load(open(path))
    sql = {m[1]: m[4] for m in j["sqlite_master"] if m[0] == "table"}
    tables = {}
    for name, rows in j["expected_rows"].items():
        cols = j["columns"][name]
        tables[name] = {"columns": cols, "rows": rows, "ipk": sqlite2_ipk(sql.get(name), cols)}
    return tables


def damaged_sqlite2(workdir, fixtures):
    """Damaged copies of the SQLite 2 fixtures: (case, path, truth tables)."""
    rng = random.Random(4242)
    folder = os.path.join(fixtures, "sqlite2")
    cases = []
    for f in sorted(os.listdir(folder)):
        if not f.endswith(".db"):
            continue
        base = f[:-3]
        data = open(os.path.join(folder, f), "rb").read()
        truth = sqlite2_truth(os.path.join(folder, base + ".json"))
        pages = len(data) // 1024
        variants = {"intact": data}
        if pages > 3:
            variants["truncate"] = data[: (pages * 3 // 4) * 1024]
        garbage = bytearray(data)
        if pages > 2:
            victim = rng.randrange(3, pages + 1)
            garbage[(victim - 1) * 1024:victim * 1024] = bytes(rng.randrange(256) for _ in range(1024))
            variants["garbage_page"] = bytes(garbage)
        for kind, blob in variants.items():
            p = os.path.join(workdir, f"sqlite2_{base}__{kind}.db")
            open(p, "wb").write(blob)
            cases.append((f"sqlite2/{base}__{kind}", p, truth))
    return cases


def run_tool(tool, src, out, extra=()):
    if os.path.exists(out):
        os.remove(out)
    subprocess.run([tool, "save", "-q", src, "-o", out, "--overwrite", *extra], stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL, timeout=600)


def run_recover(ref, src, out):
    if os.path.exists(out):
        os.remove(out)
    dump = subprocess.run([ref, src, ".recover"], stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, timeout=600)
    subprocess.run([ref, out], input=dump.stdout, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=600)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", default="build/release/bin/veltrane-recover")
    ap.add_argument("--ref", default="build/reference/sqlite3-ref")
    ap.add_argument("--only", help="substring of the case names to run")
    ap.add_argument("--json", help="write the per-case figures to this file")
    ap.add_argument("--fixtures", default=FIXTURES, help="folder with the sqlite2/ and sqlite3/ fixtures")
    args = ap.parse_args()
    fixtures = args.fixtures

    work = tempfile.mkdtemp(prefix="veltrane-eval-")
    try:
        manifest = json.load(open(os.path.join(fixtures, "sqlite3", "manifest.json")))["cases"]
        cases = []
        made_cases = []
        for name, c in sorted(manifest.items()):
            truth = json.load(open(os.path.join(fixtures, "sqlite3", c["truth"])))["tables"]
            path = os.path.join(fixtures, "sqlite3", c["db"])
            cases.append((f"sqlite3/{name}", path, truth))
            if c["damage"] == "none":
                for kind, blob in damage_kinds.Variants(path).items():
                    made = os.path.join(work, f"{name}__{kind}.db")
                    open(made, "wb").write(blob)
                    made_cases.append((f"sqlite3/{name}__{kind} (made)", made, truth))
        cases += sorted(made_cases)
        cases += damaged_sqlite2(work, fixtures)
        if args.only:
            cases = [c for c in cases if args.only in c[0]]

        results = []
        for name, path, truth in cases:
            src = os.path.join(work, "src_" + os.path.basename(path))
            shutil.copyfile(path, src)  # both tools get a copy of their own
            out_tool = os.path.join(work, "tool.db")
            out_ref = os.path.join(work, "ref.db")
            run_tool(args.tool, src, out_tool)
            run_recover(args.ref, src, out_ref)
            # SQLite 2 keeps every value as text: the rows compare as texts.
            as_text = name.startswith("sqlite2/")
            t_found, total, t_wrong = score(truth, read_tables(out_tool, as_text))
            ref_tables = read_tables(out_ref, as_text)
            r_found, _, r_wrong = score(truth, ref_tables)
            result = {"case": name, "rows": total, "tool": t_found, "recover": r_found,
                      "tool_wrong_table": t_wrong, "recover_wrong_table": r_wrong}
            if not as_text:
                out_carved = os.path.join(work, "carved.db")
                run_tool(args.tool, src, out_carved, ["--deleted"])
                result.update(score_carving(truth, read_tables(out_carved)))
                deleted = {n: {"columns": t["columns"], "rows": t.get("deleted_rows", []), "ipk": t.get("ipk")}
                           for n, t in truth.items()}
                result["recover_deleted"] = score(deleted, ref_tables)[0]
            results.append(result)
            print(f"{name:56s} {total:7d}  tool {t_found:7d} ({t_wrong} in a wrong table)  "
                  f".recover {r_found:7d} ({r_wrong})", file=sys.stderr)

        def pct(a, b):
            return f"{100.0 * a / b:.1f}%" if b else "-"

        print("| case | true rows | veltrane-recover | in a wrong table | sqlite3 .recover | in a wrong table |")
        print("| --- | ---: | ---: | ---: | ---: | ---: |")
        tt = tr = tn = tw = rw = 0
        for r in results:
            mark = "" if r["tool"] >= r["recover"] else " (below)"
            print(f"| {r['case']} | {r['rows']} | {pct(r['tool'], r['rows'])}{mark} | {r['tool_wrong_table']} "
                  f"| {pct(r['recover'], r['rows'])} | {r['recover_wrong_table']} |")
            tt += r["tool"]
            tr += r["recover"]
            tn += r["rows"]
            tw += r["tool_wrong_table"]
            rw += r["recover_wrong_table"]
        print(f"| **total** | {tn} | **{pct(tt, tn)}** | **{tw}** | {pct(tr, tn)} | {rw} |")

        print("\n| case | live rows back | rows back only from carving | carved records | equal to a live row "
              "| deleted rows | carved exactly | .recover |")
        print("| --- | ---: | ---: | ---: | ---: | ---: | ---: | ---: |")
        sums = collections.Counter()
        for r in results:
            if "carved" not in r:
                continue
            for k in ("tool", "only_carved", "carved", "carved_live", "deleted", "deleted_found", "recover_deleted"):
                sums[k] += r[k]
            print(f"| {r['case']} | {r['tool']} | {r['only_carved']} | {r['carved']} | {r['carved_live']} "
                  f"| {r['deleted']} | {r['deleted_found']} | {r['recover_deleted']} |")
        print(f"| **total** | {sums['tool']} | {sums['only_carved']} | {sums['carved']} | {sums['carved_live']} "
              f"| {sums['deleted']} | {sums['deleted_found']} ({pct(sums['deleted_found'], sums['deleted'])}) "
              f"| {sums['recover_deleted']} ({pct(sums['recover_deleted'], sums['deleted'])}) |")
        if args.json:
            json.dump(results, open(args.json, "w"), indent=1)
        below = [r["case"] for r in results if r["tool"] < r["recover"]]
        if below:
            print(f"\nbelow .recover: {', '.join(below)}", file=sys.stderr)
        misplaced = [r["case"] for r in results if r["tool_wrong_table"] > 0]
        if misplaced:
            print(f"\nrows in a wrong table: {', '.join(misplaced)}", file=sys.stderr)
    finally:
        shutil.rmtree(work, ignore_errors=True)


if __name__ == "__main__":
    main()
