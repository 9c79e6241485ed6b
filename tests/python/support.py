"""What the Python tests share: where the build put things, workbooks made on
the spot, and a cap on file sizes for the corpus."""

import os
import resource
import select
import signal
import subprocess
import sys
import time
import traceback
import unittest
import zipfile
from xml.sax.saxutils import escape

CLI = os.environ.get("OQ_CLI", "")
DASK = os.environ.get("OQ_DASK", "")
CORPUS = os.path.join(os.environ.get("OQ_CORPUS_DIR", ""), "files")


NOBODY = 65534


def as_nobody(test, check, deadline=120):
    """Runs check() as a user without privileges: here when the tests do not
    run as root, else in a forked child that has become nobody (uid and gid
    65534, no other groups), since root passes every permission check. A
    failure in the child fails `test` with the child's traceback; a child that
    outlives `deadline` seconds is killed."""
    if os.geteuid() != 0:
        check()
        return
    sys.stdout.flush()
    sys.stderr.flush()
    read, write = os.pipe()
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            os.close(read)
            os.setgroups([])
            os.setgid(NOBODY)
            os.setuid(NOBODY)
            check()
            status = 0
        except BaseException:  # noqa: BLE001 - everything goes to the parent
            os.write(write, traceback.format_exc().encode())
        finally:
            os._exit(status)
    os.close(write)
    told = b""
    end = time.monotonic() + deadline
    with os.fdopen(read, "rb", buffering=0) as pipe:
        while True:
            left = end - time.monotonic()
            if left <= 0 or not select.select([pipe], [], [], left)[0]:
                os.kill(pid, signal.SIGKILL)
                told += f"\nthe check as nobody did not end within {deadline} s".encode()
                break
            chunk = pipe.read(65536)
            if not chunk:
                break
            told += chunk
    _, status = os.waitpid(pid, 0)
    test.assertEqual(os.waitstatus_to_exitcode(status), 0, told.decode(errors="replace"))


def corpus_or_skip(test):
    if not os.path.isdir(CORPUS):
        raise unittest.SkipTest(f"corpus not found at {CORPUS}")


def corpus_books():
    """Every workbook of the corpus whose output name is its own (a stem met
    twice would be refused for the second by a run of the command line, and
    overwritten by separate conversions)."""
    books, stems = [], {}
    for root, _, files in os.walk(CORPUS):
        for name in files:
            path = os.path.join(root, name)
            books.append(path)
            stem = os.path.splitext(name)[0] if not name.startswith(".") else name
            stems[stem] = stems.get(stem, 0) + 1
    books.sort()
    return [b for b in books if stems[os.path.splitext(os.path.basename(b))[0]] == 1]


def limit_file_size(limit=16 << 20):
    """A used range out to the sheet's far corner asks for gigabytes: past the
    limit a write fails (as on a full disk) instead. Inherited by children."""
    signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
    _, hard = resource.getrlimit(resource.RLIMIT_FSIZE)
    resource.setrlimit(resource.RLIMIT_FSIZE, (limit, hard))


# A run that takes longer hangs: a guard, not a measure of speed.
HANG_GUARD = 300


def cli(*args, stdin=None, input=None):
    return subprocess.run([CLI, *args], stdin=stdin, input=input, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, check=False, timeout=HANG_GUARD)


def descendants(pid):
    """pid and every process under it, read from /proc."""
    children = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            children.setdefault(ppid, []).append(int(entry))
    found, todo = [], [pid]
    while todo:
        p = todo.pop()
        found.append(p)
        todo.extend(children.get(p, []))
    return found


def tree(folder):
    """{relative path: bytes} of every file under folder."""
    found = {}
    for root, _, files in os.walk(folder):
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                found[os.path.relpath(path, folder)] = f.read()
    return found


def _cell(ref, value):
    if isinstance(value, (int, float)):
        return f'<c r="{ref}"><v>{value}</v></c>'
    return f'<c r="{ref}" t="inlineStr"><is><t>{escape(value)}</t></is></c>'


def column_letters(c):
    """The letters of column number c (1 is A)."""
    s = ""
    while c:
        c, r = divmod(c - 1, 26)
        s = chr(65 + r) + s
    return s


def write_xlsx(path, sheets, hidden=(), layout=None):
    """A minimal .xlsx: sheets is [(name, rows)], rows an iterable of lists of
    str or numbers; sheet indexes in `hidden` are hidden. layout: {sheet
    index: {"rows": hidden row numbers, "columns": hidden column numbers,
    "merges": ["C2:C3", ...]}}."""
    layout = layout or {}
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(path, "w", zipfile.ZIP_DEFLATED, compresslevel=1) as z:
        overrides = "".join(
            f'<Override PartName="/xl/worksheets/sheet{i + 1}.xml" ContentType="application/'
            f'vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>' for i in range(len(sheets)))
        z.writestr("[Content_Types].xml",
                   '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/'
                   'content-types"><Default Extension="rels" ContentType="application/vnd.openxmlformats-'
                   'package.relationships+xml"/><Override PartName="/xl/workbook.xml" ContentType="'
                   'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>'
                   + overrides + "</Types>")
        z.writestr("_rels/.rels",
                   '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/package/'
                   '2006/relationships"><Relationship Id="rId1" Type="' + rel_ns + '/officeDocument" '
                   'Target="xl/workbook.xml"/></Relationships>')
        entries = "".join(
            f'<sheet name="{escape(name)}" sheetId="{i + 1}" r:id="rId{i + 1}"'
            + (' state="hidden"' if i in hidden else "") + "/>" for i, (name, _) in enumerate(sheets))
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook {ns} xmlns:r="{rel_ns}"><sheets>'
                   + entries + "</sheets></workbook>")
        rels = "".join(f'<Relationship Id="rId{i + 1}" Type="{rel_ns}/worksheet" '
                       f'Target="worksheets/sheet{i + 1}.xml"/>' for i in range(len(sheets)))
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://'
                   'schemas.openxmlformats.org/package/2006/relationships">' + rels + "</Relationships>")
        for i, (_, rows) in enumerate(sheets):
            shape = layout.get(i, {})
            hidden_rows = set(shape.get("rows", ()))
            cols = "".join(f'<col min="{c}" max="{c}" hidden="1"/>' for c in shape.get("columns", ()))
            with z.open(f"xl/worksheets/sheet{i + 1}.xml", "w") as out:
                out.write(f'<?xml version="1.0"?><worksheet {ns}>{"<cols>" + cols + "</cols>" if cols else ""}'
                          '<sheetData>'.encode())
                chunk = []
                for r, row in enumerate(rows, 1):
                    cells = "".join(_cell(f"{column_letters(c)}{r}", v) for c, v in enumerate(row, 1) if v != "")
                    mark = ' hidden="1"' if r in hidden_rows else ""
                    chunk.append(f'<row r="{r}"{mark}>{cells}</row>')
                    if len(chunk) == 10000:
                        out.write("".join(chunk).encode())
                        chunk = []
                merges = "".join(f'<mergeCell ref="{ref}"/>' for ref in shape.get("merges", ()))
                out.write(("".join(chunk) + "</sheetData>" + (f"<mergeCells>{merges}</mergeCells>" if merges else "")
                           + "</worksheet>").encode())
