#!/usr/bin/env python3
"""Writes create_tables_generated.sql: CREATE TABLE statements built from
combinations of SQLite's CREATE TABLE grammar (names that look like keywords
or hold quotes, commas and parentheses; declared types; column and table
constraints; comments; table options). Only statements that the SQLite
library accepts are kept, each once. Deterministic: run it again and the
output is the same.

    python3 tests/data/generate_create_tables.py > tests/data/create_tables_generated.sql
"""
import random
import sqlite3
import sys

NAMES = [
    "a", "b", "id", "x1", "unique_id", "uniqueHash", "checksum", "check_ok", "checked", "constraint_path",
    "primaryKey", "primary_key", "foreign_id", "foreignKey", "last", "lastCheck", "key", "desc", "asc",
    "replace", "generated", "always", "stored", "virtual", "rowid_copy", "collate_name", "notnull_flag",
    "default_value", "references_count", "as_of", "nulls", "first", "without_x", "strict_mode",
    '"x ,y"', '"A""b"', '"a)b"', '"(c"', "[a,b]", "[order id]", "[x]", "`c``d`", "`tick`", "'single'",
    '"unique"', "[check]", '"primary"', '"constraint"', "`foreign`", '"default"', '"select"', "[table]",
    "café", "_x$1", '"with blank "', "[a b c]", '"--not a comment"', '"/*nor this*/"',
]

TYPES = [
    "", "INTEGER", "integer", "Integer", "INT", "int", "TEXT", "text", "REAL", "BLOB", "ANY", "NUMERIC",
    "VARCHAR(40)", "DECIMAL(10,2)", "DECIMAL ( 10 , 2 )", "UNSIGNED BIG INT", "DOUBLE PRECISION",
    "NVARCHAR(100)", "CHARACTER VARYING(20)", "'integer'", '"INTEGER"', "[INTEGER]", "`text`",
    "INTEGER(10)", "BIGINT", "TIMESTAMP", "DATETIME", "BOOLEAN", "FLOAT8", "CLOB", "JSON", "INT8",
    "x GENERATED", "foo ALWAYS", "LONG VARCHAR", "INTEGER /* c, ( */", "MEDIUMINT", "'it''s' x",
    "[x y](3)", "VARCHAR(-5)", "NUMERIC(+3)", "STRING", "DATE", "point", "INTEGER UNSIGNED", "DOUBLE",
    "FLOATING POINT", "CHARINT", "BLOBBY", "REALTEXT", "VARCHAR(255) BINARY", '"my type"', "[in]t",
    "TINYINT(1)", "BIT", "MONEY", "GUID", "UUID", "NCHAR(55)", "character(20)", "DOUBLE(10, 2)",
]

COLUMN_CONSTRAINTS = [
    "NOT NULL", "NULL", "NOT NULL ON CONFLICT REPLACE", "UNIQUE", "UNIQUE ON CONFLICT IGNORE",
    "PRIMARY KEY", "PRIMARY KEY ASC", "PRIMARY KEY DESC", "PRIMARY KEY AUTOINCREMENT",
    "PRIMARY KEY ASC AUTOINCREMENT", "PRIMARY KEY ON CONFLICT ABORT", "CONSTRAINT pk PRIMARY KEY",
    "CONSTRAINT \"the key\" PRIMARY KEY DESC", "CHECK (1 > (0 + 0))", "CHECK(length('a,b)') > 0)",
    "DEFAULT 0", "DEFAULT -1", "DEFAULT + 1.5", "DEFAULT 'a,b'", "DEFAULT (1 + (2 * 3))",
    "DEFAULT (strftime('%s','now'))", "DEFAULT CURRENT_TIMESTAMP", "DEFAULT current_date",
    "DEFAULT x'00ff'", "DEFAULT NULL", "DEFAULT TRUE", "DEFAULT false", "DEFAULT abc", 'DEFAULT "q"',
    "DEFAULT ( /* c */ 5 )", "DEFAULT -0x10", "DEFAULT 1e-3", "DEFAULT .5", "DEFAULT ''",
    "DEFAULT 'it''s'", "DEFAULT (\n  'multi'\n)", "COLLATE NOCASE", "COLLATE rtrim", "COLLATE binary",
    'COLLATE "unicase"', "COLLATE 'my coll'", "COLLATE unicode_ci", "COLLATE [ci]",
    "REFERENCES other(id)", "REFERENCES other ON DELETE SET NULL ON UPDATE SET DEFAULT",
    "REFERENCES other(id) MATCH FULL DEFERRABLE INITIALLY DEFERRED",
    "REFERENCES \"other t\"(\"a b\") ON DELETE CASCADE NOT DEFERRABLE",
    "REFERENCES other ON UPDATE NO ACTION ON DELETE RESTRICT", "DEFERRABLE INITIALLY IMMEDIATE",
    "GENERATED ALWAYS AS (1 + 2)", "AS (abs(-1)) STORED", "AS ('x') VIRTUAL",
    "GENERATED ALWAYS AS (length('a)')) STORED", "generated always as (upper('(,)')) virtual",
    "AS (coalesce(NULL, (2)))", "CONSTRAINT c1 NOT NULL", "CONSTRAINT \"c,2\" UNIQUE",
]

TABLE_CONSTRAINTS = [
    "PRIMARY KEY ({0})", "PRIMARY KEY ({0}, {1})", "PRIMARY KEY ({0} COLLATE nocase, {0})",
    "PRIMARY KEY ({0}, {0})", "PRIMARY KEY ({1} DESC, {0} ASC)", "PRIMARY KEY({0} AUTOINCREMENT)",
    "PRIMARY KEY ({0} DESC)", "CONSTRAINT pk PRIMARY KEY ({0})", "CONSTRAINT pk PRIMARY KEY ({1}, {0}, {1} COLLATE rtrim)",
    "PRIMARY KEY ({0} COLLATE binary, {0} COLLATE BINARY)", "PRIMARY KEY ({0}) ON CONFLICT REPLACE",
    "UNIQUE ({0}, {1})", "UNIQUE ({0} COLLATE nocase)", "CHECK ({0} IS NOT NULL)", "CHECK (({0}) <> ')')",
    "FOREIGN KEY ({0}) REFERENCES p(x) ON DELETE CASCADE", "FOREIGN KEY ({0}, {1}) REFERENCES \"p q\"",
    "CONSTRAINT u UNIQUE ({1})", "UNIQUE ({1}) PRIMARY KEY ({0})", "CHECK (1) UNIQUE ({0})",
]

OPTIONS = ["", "", "", " WITHOUT ROWID", " STRICT", " STRICT, WITHOUT ROWID", " without rowid , strict",
           " WITHOUT ROWID"]

COMMENTS = ["", "", "", "", " /* , ( */", " -- a, b (\n", "\n  ", " /* ) */ "]

TABLE_NAMES = ["t", "T2", '"my table"', "[order details]", "`x``y`", "'s'", "main.t", "temp_t", "\"t(1)\""]

COLLATIONS = ["unicase", "my coll", "unicode_ci", "ci"]


def accepts(statement):
    db = sqlite3.connect(":memory:")
    for name in COLLATIONS:
        db.create_collation(name, lambda a, b: (a > b) - (a < b))
    try:
        db.execute(statement)
        return True
    except sqlite3.Error:
        return False
    finally:
        db.close()


def bare(name):
    if name[0] in "\"'`[":
        return name[1:-1].lower()
    return name.lower()


def statement(rng):
    count = rng.choice([1, 1, 2, 2, 3, 3, 4, 5, 6])
    names = []
    while len(names) < count:
        n = rng.choice(NAMES)
        if all(bare(n) != bare(m) for m in names):
            names.append(n)
    parts = []
    for n in names:
        words = [n]
        t = rng.choice(TYPES)
        if t:
            words.append(t)
        for _ in range(rng.choice([0, 0, 1, 1, 1, 2, 2, 3])):
            words.append(rng.choice(COLUMN_CONSTRAINTS))
        parts.append(" ".join(words) + rng.choice(COMMENTS))
    if len(names) >= 2 and rng.random() < 0.45:
        for _ in range(rng.choice([1, 1, 2])):
            a, b = rng.sample(names, 2)
            parts.append(rng.choice(TABLE_CONSTRAINTS).format(a, b))
    elif rng.random() < 0.2:
        parts.append(rng.choice(TABLE_CONSTRAINTS).format(names[0], names[0]))
    head = "CREATE TABLE " + rng.choice(TABLE_NAMES) + rng.choice(["", " ", "\n"]) + "("
    return head + ", ".join(parts) + rng.choice(["", " ", "\n"]) + ")" + rng.choice(OPTIONS)


def main():
    rng = random.Random(20240615)
    seen = set()
    out = []
    tries = 0
    while len(out) < 2200 and tries < 200000:
        tries += 1
        s = statement(rng)
        if s in seen:
            continue
        seen.add(s)
        if accepts(s):
            out.append(s)
    sys.stdout.write("-- Generated by tests/data/generate_create_tables.py: combinations of SQLite's CREATE TABLE\n"
                     "-- grammar that the SQLite library accepts. Do not edit; run the script again.\n")
    for s in out:
        sys.stdout.write(s + ";\n")


if __name__ == "__main__":
    main()
