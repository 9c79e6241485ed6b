#!/usr/bin/python3
"""Reads what --quote-typed writes with a YAML 1.2 reader that takes "_" as a
digit separator (ruamel.yaml's safe loader): every key and value must come back
as the string the cell shows.

usage: quote_typed_ruamel.py --cli CLI [--corpus DIR]

1. A table of texts with "_" where such a reader types them or cannot read
   them at all ("-_1" is -1, "._" stops the file loading), and texts it leaves
   strings, in a generated .xlsx: read back exactly with the option, and not
   without it (so the table shows the fault).
2. Every workbook of the corpus in whole-workbook mode: each key and value is a
   string equal to the text written (the scalar as libyaml composes it).
"""
import argparse, os, subprocess, sys, tempfile

try:
    from ruamel.yaml import YAML
except ImportError:
    print("SKIP: python3-ruamel.yaml missing")
    sys.exit(0)
import yaml

FILE_SIZE_LIMIT = 16 << 20
TYPED = ["._5", "._", "-._", "+._5e+3", "-_1", "-_", "+_", "+__1_", "0o_", "0b_1", "0x_F", "1_", "1_.", "1_e5"]
STRINGS = ["_", "_1", "_.5", "a_1", "1_a", "._a", "-_a", "-_.5", "-_:5", "x"]
failures = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def limit_file_size():
    import resource
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def load(path):
    with open(path, "rb") as f:
        return YAML(typ="safe").load(f.read().decode("utf-8"))


def convert(cli, book, out, *options):
    return subprocess.run([cli, "--mode", "book", "--out", out, *options, book], capture_output=True,
                          timeout=300, stdin=subprocess.DEVNULL, preexec_fn=limit_file_size)


def underscore_table(cli):
    try:
        import xlsxwriter
    except ImportError:
        print("SKIP: python3-xlsxwriter missing")
        return
    texts = TYPED + STRINGS
    with tempfile.TemporaryDirectory() as tmp:
        book = os.path.join(tmp, "u.xlsx")
        wb = xlsxwriter.Workbook(book)
        ws = wb.add_worksheet()
        for c, t in enumerate(texts):
            ws.write_string(0, c, t)  # as keys
            ws.write_string(1, c, t)  # and as values
        wb.close()
        want = [{t: t for t in texts}]
        p = convert(cli, book, tmp, "--quote-typed")
        if p.returncode != 0:
            fail("underscore table: exit %d %s" % (p.returncode, p.stderr.decode()[:300]))
            return
        try:
            got = load(os.path.join(tmp, "u.yml"))
        except Exception as e:  # noqa: BLE001 - a file that does not load is the finding
            fail("underscore table with --quote-typed does not load: %s" % str(e)[:200])
            return
        for k, v in (got[0].items() if isinstance(got, list) and got else []):
            if not (isinstance(k, str) and isinstance(v, str) and k == v):
                fail("underscore table: %r: %r comes back" % (k, v))
        if got != want:
            fail("underscore table: items differ")
        # Each typed text alone, written plain, is taken for something else.
        for t in TYPED:
            ws_book = os.path.join(tmp, "one.xlsx")
            wb = xlsxwriter.Workbook(ws_book)
            ws = wb.add_worksheet()
            ws.write_string(0, 0, "k")
            ws.write_string(0, 1, "x")
            ws.write_string(1, 0, t)
            wb.close()
            if convert(cli, ws_book, tmp).returncode != 0:
                fail("plain %r: conversion failed" % t)
                continue
            try:
                plain = load(os.path.join(tmp, "one.yml"))[0]["k"]
            except Exception:  # noqa: BLE001 - cannot be read: the fault shown
                continue
            if plain == t:
                fail("the table's %r reads back plain, so it shows nothing" % t)
    print("underscore table: %d typed and %d plain texts checked" % (len(TYPED), len(STRINGS)))


def corpus_part(cli, corpus):
    if not corpus or not os.path.isdir(corpus):
        print("SKIP: corpus not found")
        return
    loader = getattr(yaml, "CSafeLoader", yaml.SafeLoader)
    books = sorted(os.path.join(root, fn) for root, _, files in os.walk(corpus) for fn in files
                   if fn.lower().endswith((".xlsx", ".xlsm", ".xltx", ".xltm", ".xlsb", ".xls", ".ods", ".csv")))
    counts = {"books": 0, "files": 0, "scalars": 0, "skipped": 0}
    for book in books:
        counts["books"] += 1
        with tempfile.TemporaryDirectory() as out:
            try:
                p = convert(cli, book, out, "--quote-typed")
            except subprocess.TimeoutExpired:
                fail("corpus %s: hang" % book)
                continue
            if b"Disk full" in p.stderr or b"File too large" in p.stderr or b"needs at least" in p.stderr:
                counts["skipped"] += 1
                continue
            for fn in sorted(os.listdir(out)):
                path = os.path.join(out, fn)
                counts["files"] += 1
                name = "%s %s" % (os.path.relpath(book, corpus), fn)
                with open(path, "rb") as f:
                    text = f.read().decode("utf-8")
                try:
                    data = YAML(typ="safe").load(text)
                except Exception as e:  # noqa: BLE001
                    fail("corpus %s: does not load: %s" % (name, str(e)[:200]))
                    continue
                node = yaml.compose(text, Loader=loader)
                written = [[(k.value, v.value) for k, v in item.value] for item in node.value] if node else []
                got = [list(item.items()) for item in data] if data else []
                if got != written:
                    bad = next(((a, b) for x, y in zip(got, written) for a, b in zip(x, y) if a != b), None)
                    fail("corpus %s: %r read back for the written %r" % (name, bad and bad[0], bad and bad[1]))
                counts["scalars"] += 2 * sum(len(i) for i in written)
    print("corpus: %(books)d workbooks (%(skipped)d too large here), %(files)d files, %(scalars)d keys and "
          "values read back as strings" % counts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--corpus")
    a = ap.parse_args()
    underscore_table(a.cli)
    corpus_part(a.cli, a.corpus)
    print("%d failures" % len(failures))
    sys.exit(1 if failures else 0)


if __name__ == "__main__":
    main()
