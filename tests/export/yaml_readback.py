#!/usr/bin/python3
"""Reads every YAML file the export routines write with libyaml (PyYAML's
CSafeLoader) and checks that each is one document holding a sequence of mappings
whose keys and values are exactly the cells' texts.

usage: yaml_readback.py --tool GRID_EXPORT_TOOL [--cli CLI] [--corpus DIR]

1. Hostile cell texts, through the grid tool (an in-memory workbook), all modes.
2. With --cli: the same texts in a generated .xlsx through the converter, and
   every .xlsx-family workbook of the corpus in all four modes (each written file
   must read back). Skipped, saying so, while the converter has no reader.
"""
import argparse, os, subprocess, sys, tempfile
import yaml

# ctest shows this status as skipped: a part left out is not a pass.
SKIPPED = 77

if not getattr(yaml, "__with_libyaml__", False):
    print("SKIP: PyYAML is built without libyaml")
    sys.exit(SKIPPED)
LOADER = yaml.CSafeLoader

HOSTILE = [
    "a: b", " #x", "x #y", "- item", "-", "?", ": ", "'single'", '"double"', "line1\nline2",
    "crlf\r\nx", "tab\tx", "---", "...", "", "#", "&anchor", "*alias", "!tag", "|", ">", "%YAML",
    "@", "`", "[a, b]", "{a: b}", ",", "Total:", " lead", "trail ", "\\back\\", "=", "<<", "~",
    "null", "2021-02-30", "0x_", "+0b__", "2021-08-31 10:00:00 +24", "2021-13-01 10:00:00", "nel\x85", "ls\u2028", "\ufeffbom", "ctl\x01\x1f",
    "Zürich", "東京", "31", "TRUE", "0x1F", "1e5", ".inf", "y", "-5", "a-b", "x:y", "C#",
    "L" * 1500, "é" * 1100, "nul\0in", "? x", "!", "*", "a\u00a0", "\x7f",
]
MODES = ["book", "sheet", "row", "column"]  # book first: it tells a workbook too large to convert

# No file the converter writes in a test may grow past this: a workbook whose used
# range reaches the sheet's last row and column would otherwise fill the disk.
FILE_SIZE_LIMIT = 16 << 20


def limit_file_size():
    import resource, signal
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)  # the write fails instead (EFBIG)
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))

failures = []
skips = []


def fail(msg):
    failures.append(msg)
    print("FAIL:", msg)


def skip(why):
    skips.append(why)
    print("SKIP:", why)


def column_letters(c):
    s = ""
    while c > 0:
        c -= 1
        s = chr(ord("A") + c % 26) + s
        c //= 26
    return s


def unique_keys(headers):
    taken, seen, keys = set(), {}, []
    for i, h in enumerate(headers):
        k = h if h != "" else column_letters(i + 1)
        seen[k] = seen.get(k, 0) + 1
        if k in taken:
            n = seen[k]
            while "%s_%d" % (k, n) in taken:
                n += 1
            k = "%s_%d" % (k, n)
        taken.add(k)
        keys.append(k)
    return keys


def read_items(path):
    """The items of one file as lists of (key, value) texts; raises on anything
    that is not one document holding a sequence of flat mappings."""
    with open(path, "rb") as f:
        data = f.read()
    if data.startswith(b"\xef\xbb\xbf"):
        raise ValueError("byte-order mark")
    text = data.decode("utf-8")
    docs = list(yaml.compose_all(text, Loader=LOADER))
    if len(docs) != 1:
        raise ValueError("%d documents" % len(docs))
    yaml.load(text, Loader=LOADER)  # construction must succeed too
    node = docs[0]
    if isinstance(node, yaml.ScalarNode) and node.value == "":
        return []
    if not isinstance(node, yaml.SequenceNode):
        raise ValueError("top level is not a sequence")
    items = []
    for it in node.value:
        if not isinstance(it, yaml.MappingNode):
            raise ValueError("item is not a mapping")
        pairs = []
        for k, v in it.value:
            if not isinstance(k, yaml.ScalarNode) or not isinstance(v, yaml.ScalarNode):
                raise ValueError("non-scalar key or value")
            pairs.append((k.value, v.value))
        keys = [k for k, _ in pairs]
        if len(set(keys)) != len(keys) or "" in keys:
            raise ValueError("repeated or empty key")
        items.append(pairs)
    return items


def write_grid(path, sheets):
    """sheets: list of row lists (row 1 first)."""
    with open(path, "wb") as f:
        for rows in sheets:
            cells = [(r + 1, c + 1, t.encode("utf-8")) for r, row in enumerate(rows)
                     for c, t in enumerate(row) if t != ""]
            last_col = max((len(r) for r in rows), default=0)
            f.write(b"sheet %d %d %d\n" % (len(rows), last_col, len(cells)))
            for r, c, b in cells:
                f.write(b"%d %d %d\n" % (r, c, len(b)) + b + b"\n")


def hostile_sheet():
    headers = HOSTILE + ["a: b", "Name", "Name"]
    rows = [headers]
    for r in range(2, 5):
        rows.append([HOSTILE[(c + r) % len(HOSTILE)] for c in range(len(headers))])
    return rows


def check_outputs(label, mode, out_dir, base, sheets):
    """Compares every file of one conversion with the grids it came from."""
    def path(n=None):
        return os.path.join(out_dir, base + ("" if n is None else "_%d" % n) + ".yml")

    def expect(p, want):
        try:
            got = read_items(p)
        except Exception as e:  # noqa: BLE001 - every reader failure is a finding
            fail("%s %s %s: %s" % (label, mode, os.path.basename(p), str(e)[:200]))
            return
        if got != want:
            fail("%s %s %s: items differ" % (label, mode, os.path.basename(p)))

    row_items = []
    for rows in sheets:
        width = max((len(r) for r in rows), default=0)
        if len(rows) > 1 and width > 1:
            keys = unique_keys([rows[0][c] if c < len(rows[0]) else "" for c in range(width)])
            row_items.append([[(keys[c], row[c] if c < len(row) else "") for c in range(width)]
                              for row in rows[1:]])
        else:
            row_items.append(None)
    if mode == "book":
        expect(path(), [it for items in row_items if items for it in items])
    elif mode == "sheet":
        for n, items in enumerate(row_items, 1):
            expect(path(n), items or [])
    elif mode == "row":
        n = 1
        for items in row_items:
            for it in items or []:
                expect(path(n), [it])
                n += 1
    else:
        n = 1
        for rows, items in zip(sheets, row_items):
            if not items:
                continue
            width = len(items[0])
            for c in range(width):
                h = rows[0][c] if c < len(rows[0]) else ""
                key = h if h != "" else column_letters(c + 1)
                expect(path(n), [[(key, row[c] if c < len(row) else "")] for row in rows[1:]])
                n += 1


def grid_part(tool):
    sheets = [hostile_sheet(),
              [["Name", "Age"], ["Ann", "31"], ["Bob", ""]],
              [["Only"], ["x"]],
              [["", "", "x"], ["", "v", ""]]]
    with tempfile.TemporaryDirectory() as tmp:
        grid = os.path.join(tmp, "grid.txt")
        write_grid(grid, sheets)
        for mode in MODES:
            out = os.path.join(tmp, mode)
            os.mkdir(out)
            p = subprocess.run([tool, mode, grid, os.path.join(out, "g.yml")], capture_output=True, timeout=300)
            if p.returncode != 0:
                fail("grid %s: exit %d %s" % (mode, p.returncode, p.stderr.decode()[:200]))
                continue
            check_outputs("grid", mode, out, "g", sheets)
    print("hostile texts through the routines: checked in %d modes" % len(MODES))


def cli_basics(cli):
    """Exit status, one line per failure, an old output file kept when the workbook does not open."""
    with tempfile.TemporaryDirectory() as tmp:
        def run(*args):
            return subprocess.run([cli] + list(args), capture_output=True, timeout=60)
        p = run("--help")
        if p.returncode != 0 or b"column" not in p.stdout:
            fail("cli --help: exit %d" % p.returncode)
        p = run("--mode", "sheet", "--out", os.path.join(tmp, "absent"), "x.xlsx")
        if p.returncode != 2 or b"absent: No such file or directory" not in p.stderr:
            fail("cli missing output folder: exit %d %r" % (p.returncode, p.stderr[:200]))
        p = run("--mode", "sideways", "--out", tmp, "x.xlsx")
        if p.returncode != 2:
            fail("cli bad mode: exit %d" % p.returncode)
        old = os.path.join(tmp, "gone.yml")
        with open(old, "w") as f:
            f.write("from an earlier run")
        p = run("--mode", "book", "--out", tmp + "/", os.path.join(tmp, "gone.xlsx"))
        lines = p.stderr.decode().splitlines()
        if p.returncode != 1 or len(lines) != 2 or "gone.xlsx: cannot open" not in lines[0]:
            fail("cli unreadable workbook: exit %d %r" % (p.returncode, lines))
        with open(old) as f:
            if f.read() != "from an earlier run":
                fail("cli unreadable workbook: the earlier output was not kept")
        same = os.path.join(tmp, "Book.yml")
        with open(same, "w") as f:
            f.write("a workbook that happens to end in .yml")
        p = run("--mode", "book", "--out", tmp, same)
        if p.returncode != 1 or not os.path.exists(same):
            fail("cli output equal to input: exit %d, input kept %s" % (p.returncode, os.path.exists(same)))
    print("converter exit status and messages: checked")


def cli_part(cli, corpus):
    try:
        import xlsxwriter
    except ImportError:
        skip("python3-xlsxwriter missing")
        return
    with tempfile.TemporaryDirectory() as tmp:
        book = os.path.join(tmp, "hostile.xlsx")
        wb = xlsxwriter.Workbook(book)
        # XML cannot carry NUL, and its line-end rules turn a lone CR into LF.
        texts = [t for t in HOSTILE if "\0" not in t and "\r" not in t]
        rows = [texts + ["Name", "Name"]]
        for r in range(2, 4):
            rows.append([texts[(c + r) % len(texts)] for c in range(len(rows[0]))])
        ws = wb.add_worksheet()
        for r, row in enumerate(rows):
            for c, t in enumerate(row):
                if t != "":
                    ws.write_string(r, c, t)
        wb.close()
        probe = subprocess.run([cli, "--mode", "book", "--out", tmp, book], capture_output=True, timeout=300)
        if b"no reader is built in" in probe.stderr:
            skip("the converter has no workbook reader yet")
            return
        for mode in MODES:
            out = os.path.join(tmp, mode)
            os.mkdir(out)
            p = subprocess.run([cli, "--mode", mode, "--out", out, book], capture_output=True, timeout=120,
                               preexec_fn=limit_file_size)
            if p.returncode != 0:
                fail("xlsx %s: exit %d %s" % (mode, p.returncode, p.stderr.decode()[:300]))
                continue
            check_outputs("xlsx", mode, out, "hostile", [rows])
        print("hostile texts through a generated .xlsx: checked in %d modes" % len(MODES))

    if not corpus or not os.path.isdir(corpus):
        skip("corpus not found at %s" % corpus)
        return
    books = []
    for root, _, files in os.walk(corpus):
        for fn in files:
            if fn.lower().endswith((".xlsx", ".xlsm", ".xltx", ".xltm")):
                books.append(os.path.join(root, fn))
    books.sort()
    counts = {"files": 0, "books": 0, "unreadable books": 0, "too large": 0}
    for book in books:
        counts["books"] += 1
        for mode in MODES:
            with tempfile.TemporaryDirectory() as out:
                try:
                    p = subprocess.run([cli, "--mode", mode, "--out", out, book], capture_output=True,
                                       timeout=300, stdin=subprocess.DEVNULL, preexec_fn=limit_file_size)
                except subprocess.TimeoutExpired:
                    fail("corpus %s %s: hang" % (mode, book))
                    continue
                if p.returncode < 0:
                    fail("corpus %s %s: killed by signal %d" % (mode, book, -p.returncode))
                    continue
                if b"Disk full" in p.stderr:
                    # A used range out to the sheet's last cell: its conversion is
                    # billions of lines, more than a test may write.
                    counts["too large"] += 1
                    break
                if p.returncode != 0 and mode == "book":
                    counts["unreadable books"] += 1
                for fn in sorted(os.listdir(out)):
                    counts["files"] += 1
                    try:
                        read_items(os.path.join(out, fn))
                    except Exception as e:  # noqa: BLE001
                        fail("corpus %s %s %s: %s" % (mode, os.path.relpath(book, corpus), fn, str(e)[:200]))
    print("corpus: %(books)d workbooks (%(unreadable books)d not readable, %(too large)d too large to convert "
          "here), %(files)d files read back" % counts)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--tool", required=True)
    ap.add_argument("--cli")
    ap.add_argument("--corpus")
    a = ap.parse_args()
    grid_part(a.tool)
    if a.cli:
        cli_basics(a.cli)
        cli_part(a.cli, a.corpus)
    print("%d failures" % len(failures))
    sys.exit(1 if failures else SKIPPED if skips else 0)


if __name__ == "__main__":
    main()
