#!/usr/bin/python3
"""The JSON and JSON Lines files of the corpus, read back with Python's json
module, hold exactly what the YAML files hold read back with libyaml: the same
files, items, keys and texts, in every mode.

usage: json_readback.py --cli CLI --corpus DIR

The YAML side is written with --quote-typed, so that a YAML reader gives back
every value as the text written (an empty cell as ""), as JSON does. Then the
same with --values typed in all three formats, in book mode only, which holds
every cell: reading back every row and column file of typed values would cost
minutes, and the option tables cover typed files in every mode. The typed YAML
is read back with a YAML 1.2 reader (ruamel.yaml): numbers, booleans, nulls and
texts alike, and the points in time it resolves compared as the ISO texts JSON
holds. A workbook that fails in either format (a damaged sheet, an output too
large for the test's file-size limit) is left out of the comparison and
counted.
"""
import datetime
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

import yaml

SKIPPED = 77
MODES = ["book", "sheet", "row", "column"]
FORMATS = {"yaml": ".yml", "json": ".json", "jsonl": ".jsonl"}
# No file a test writes may grow past this (a used range out to a sheet's far
# corner would otherwise fill the disk): such a workbook fails and is left out.
FILE_SIZE_LIMIT = 16 << 20
PREFIX = b"orlanthe-quovaris-cli: "


def limit_file_size():
    import resource
    import signal

    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))


def iso(value):
    """A date or date-time a YAML reader resolved, as the ISO text written."""
    if isinstance(value, datetime.datetime):
        return value.isoformat(timespec="milliseconds").replace(".000", "")
    if isinstance(value, datetime.date):
        return value.isoformat()
    return value


def load(path, fmt, typed=None):
    """The items of a file; `typed`: the YAML 1.2 reader of typed YAML."""
    with open(path, "rb") as f:
        data = f.read()
    if fmt == "yaml" and typed:
        items = typed.load(data.decode("utf-8"))
        return [] if items is None else [{k: iso(v) for k, v in item.items()} for item in items]
    if fmt == "yaml":
        items = yaml.load(data, Loader=yaml.CSafeLoader)
        return [] if items is None else items
    text = data.decode("utf-8")
    if fmt == "json":
        return json.loads(text)
    if not text.endswith("\n") and text:
        raise ValueError("the last line has no line end")
    return [json.loads(line) for line in text.split("\n")[:-1]]


def convert(cli, books, mode, fmt, out, typed):
    """Converts all books in one run; the stems of the books that failed."""
    args = [cli, "-q", "-j2", "--mode", mode, "--out", out, "--format", fmt]
    if typed:
        args += ["--values", "typed"]
    elif fmt == "yaml":
        args.append("--quote-typed")
    p = subprocess.run(args + books, capture_output=True, timeout=1200, stdin=subprocess.DEVNULL,
                       preexec_fn=limit_file_size)
    if p.returncode not in (0, 1):
        raise RuntimeError("%s %s: exit %d: %s" % (mode, fmt, p.returncode, p.stderr.decode(errors="replace")[:500]))
    failed = set()
    for line in p.stderr.splitlines():
        if not line.startswith(PREFIX):
            continue
        rest = line[len(PREFIX):].decode(errors="surrogateescape")
        # The line names the workbook, or an output file of it.
        for book in books:
            stem = os.path.splitext(os.path.basename(book))[0]
            if rest.startswith(book + ":") or rest.startswith(os.path.join(out, stem)):
                failed.add(stem)
    return failed


def outputs(folder, ext):
    """{file name without its extension: path} of the files in folder."""
    return {name[: -len(ext)]: os.path.join(folder, name) for name in os.listdir(folder) if name.endswith(ext)}


def belongs(name, stems):
    return any(name == s or re.fullmatch(re.escape(s) + r"_\d+", name) for s in stems)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--corpus")
    a = ap.parse_args()
    if not getattr(yaml, "__with_libyaml__", False):
        print("SKIP: PyYAML is built without libyaml")
        return SKIPPED
    if not a.corpus or not os.path.isdir(a.corpus):
        print("SKIP: corpus not found at %s" % a.corpus)
        return SKIPPED
    try:
        from ruamel.yaml import YAML
    except ImportError:
        print("SKIP: python3-ruamel.yaml missing")
        return SKIPPED
    typed_reader = YAML(typ="safe")
    books = sorted(os.path.join(root, fn) for root, _, files in os.walk(a.corpus) for fn in files)
    failures = []
    counts = {"files": 0, "items": 0, "left out": 0}
    for typed, mode in [(False, m) for m in MODES] + [(True, "book")]:
        with tempfile.TemporaryDirectory(prefix="oq-json-readback-") as tmp:
            failed = set()
            for fmt in FORMATS:
                os.mkdir(os.path.join(tmp, fmt))
                failed |= convert(a.cli, books, mode, fmt, os.path.join(tmp, fmt), typed)
            counts["left out"] += len(failed)
            yaml_files = outputs(os.path.join(tmp, "yaml"), ".yml")
            kind = "typed " if typed else ""
            for fmt in ("json", "jsonl"):
                json_files = outputs(os.path.join(tmp, fmt), FORMATS[fmt])
                names = {n for n in set(yaml_files) | set(json_files) if not belongs(n, failed)}
                for name in sorted(names):
                    if name not in yaml_files or name not in json_files:
                        failures.append("%s%s %s: %s only in %s" % (kind, mode, fmt, name,
                                                                  "yaml" if name in yaml_files else fmt))
                        continue
                    try:
                        expected = load(yaml_files[name], "yaml", typed_reader if typed else None)
                        got = load(json_files[name], fmt)
                    except Exception as e:  # noqa: BLE001 - any reading failure is the finding
                        failures.append("%s%s %s %s: %s" % (kind, mode, fmt, name, str(e)[:200]))
                        continue
                    counts["files"] += 1
                    counts["items"] += len(got)
                    if got != expected:
                        at = next((i for i, (g, e) in enumerate(zip(got, expected)) if g != e), min(len(got),
                                                                                                   len(expected)))
                        failures.append("%s%s %s %s: item %d differs: %r against %r" % (
                            kind, mode, fmt, name, at, got[at] if at < len(got) else None,
                            expected[at] if at < len(expected) else None))
    for line in failures[:40]:
        print("FAIL:", line)
    print("%(files)d JSON and JSON Lines files (%(items)d items), of texts and of typed values, equal their YAML; "
          "%(left out)d workbook conversions left out as failed" % counts)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
