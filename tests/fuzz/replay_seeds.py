#!/usr/bin/python3
"""Replays the seeds of one fuzz harness through its entry point, built with
the ordinary compiler (no fuzzing engine), so that every test run feeds them.

No seeds or findings are kept in the checkout (fuzzing corpora live outside
it, and a fixed finding becomes a small test of the reader): the seeds are
made as the harnesses are seeded, from the small workbooks of the corpus:
whole files, their parts unzipped, the BIFF stream of a .xls, behind the
harness's mode byte; the content.xml of the .ods files; the codes of the
number-format cases. A few inputs made here are replayed too, corpus or not.
Files kept under fuzz/findings/HARNESS/ (none now) are replayed as they are.

Ends with 77 (skipped) when the corpus is missing, after replaying the inputs
made here: those alone are not the harness's seeds.

usage: replay_seeds.py --harness NAME --replay PROGRAM --source DIR --corpus DIR
                       [--streams CFB_STREAMS_PROGRAM]
"""

import argparse
import csv
import io
import os
import struct
import subprocess
import sys
import tempfile
import zipfile

SKIPPED = 77
SMALL = 64 * 1024  # larger workbooks would only slow the replay down

XLSX_NS = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
SHEET_XML = (f'<?xml version="1.0"?><worksheet {XLSX_NS}><dimension ref="A1:C3"/><sheetData>'
             '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>Qty</t></is></c></row>'
             '<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" s="1"><v>12.5</v></c>'
             '<c r="C2" t="b"><v>1</v></c></row><row r="3"><c r="B3" t="e"><v>#DIV/0!</v></c>'
             '<c r="C3" t="str"><f>A2</f><v>Bolt</v></c></row></sheetData>'
             '<mergeCells count="1"><mergeCell ref="A3:B3"/></mergeCells></worksheet>')
STRINGS_XML = (f'<?xml version="1.0"?><sst {XLSX_NS} count="2" uniqueCount="2"><si><t>Name</t></si>'
               '<si><r><t>Bo</t></r><r><rPr><b/></rPr><t xml:space="preserve">lt </t></r></si></sst>')
STYLES_XML = (f'<?xml version="1.0"?><styleSheet {XLSX_NS}><numFmts count="1">'
              '<numFmt numFmtId="164" formatCode="0.00;[Red]\\-0.00"/></numFmts>'
              '<cellXfs count="2"><xf numFmtId="0"/><xf numFmtId="164" applyNumberFormat="1"/></cellXfs>'
              '</styleSheet>')
FODS = ('<?xml version="1.0"?><office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"'
        ' xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"'
        ' xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0" office:mimetype='
        '"application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>'
        '<table:table table:name="S"><table:table-row><table:table-cell office:value-type="string">'
        '<text:p>Name</text:p></table:table-cell><table:table-cell table:number-columns-repeated="2"/>'
        '</table:table-row><table:table-row table:number-rows-repeated="3"><table:table-cell '
        'office:value-type="float" office:value="1.5"><text:p>1.50</text:p></table:table-cell>'
        '</table:table-row></table:table></office:spreadsheet></office:body></office:document>')
CODES = ["General", "0", "0.00", "#,##0.00", "0%", "0.00E+00", "# ?/?", "@", "yyyy-mm-dd hh:mm:ss",
         "[h]:mm:ss.000", "mmmm d, yyyy", '[$-409]dddd\\ d" of "mmmm', "[Red][<0]0.0;[Blue]0.0", "0;-0;;@",
         '_(* #,##0_);_(* (#,##0);_(* "-"_);_(@_)', "[>=100000]0,,\"M\";0", "\"text\" 0 \\a", "am/pm h",
         "[DBNum1]0", "e/m/d", "0.0000000000000000000000000000000"]


def tiny_xlsx():
    """A workbook of the three parts above, in a zip archive."""
    buf = io.BytesIO()
    rel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    with zipfile.ZipFile(buf, "w", zipfile.ZIP_DEFLATED) as z:
        z.writestr("[Content_Types].xml", '<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/'
                   'package/2006/content-types"><Override PartName="/xl/workbook.xml" ContentType="application/'
                   'vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/></Types>')
        z.writestr("_rels/.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.openxmlformats.org/'
                   f'package/2006/relationships"><Relationship Id="r1" Type="{rel}/officeDocument" '
                   'Target="xl/workbook.xml"/></Relationships>')
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook {XLSX_NS} xmlns:r="{rel}"><sheets>'
                   '<sheet name="S" sheetId="1" r:id="r1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels", '<?xml version="1.0"?><Relationships xmlns="http://schemas.'
                   f'openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="{rel}/worksheet" '
                   f'Target="worksheets/sheet1.xml"/><Relationship Id="r2" Type="{rel}/sharedStrings" '
                   f'Target="sharedStrings.xml"/><Relationship Id="r3" Type="{rel}/styles" '
                   'Target="styles.xml"/></Relationships>')
        z.writestr("xl/worksheets/sheet1.xml", SHEET_XML)
        z.writestr("xl/sharedStrings.xml", STRINGS_XML)
        z.writestr("xl/styles.xml", STYLES_XML)
    return buf.getvalue()


def made_here(harness):
    """A few inputs of each harness's own kind, whatever the corpus holds."""
    xlsx = tiny_xlsx()
    seeds = {
        "fuzz_open_workbook": [xlsx, xlsx + b"\0", FODS.encode(), b"PK\x03\x04", b""],
        "fuzz_xlsx_parts": [bytes([m]) + SHEET_XML.encode() for m in (0x00, 0x04, 0x25, 0x16)]
        + [bytes([m]) + STRINGS_XML.encode() for m in (0x07, 0x0A, 0x2B)] + [b"\x0c" + STYLES_XML.encode()],
        "fuzz_xlsb_records": [bytes([m]) + b"\x81\x01\x00\x93\x01\x00\x82\x01\x00" for m in range(8)],
        "fuzz_xls": [b"\x00" + b"\xd0\xcf\x11\xe0\xa1\xb1\x1a\xe1" + bytes(504), b"\x01\x09\x08\x00\x00"],
        "fuzz_ods": [FODS.encode(), FODS.encode() + b" "],
        "fuzz_csv": [b"a,b\r\n1,2\r\n", b'sep=;\n"x;y";"q""uote"\n;\n', b"\t\ta\n\"open",
                     "\ufeffName\tQty\r\nBolt\t12\r\n".encode("utf-16-le"), b"\xef\xbb\xbfk,v\n\xff,1\n", b""],
        # A code, then the value the harness formats besides its own (8 bytes).
        "fuzz_numfmt": [c.encode() + struct.pack("<d", v) for c in CODES for v in (45000.25, -0.5)],
    }
    return seeds[harness]


def small_books(corpus, *extensions):
    found = []
    for root, _, files in os.walk(corpus):
        for name in files:
            path = os.path.join(root, name)
            if name.lower().endswith(extensions) and os.path.getsize(path) <= SMALL:
                found.append(path)
    return sorted(found)


def zip_parts(path):
    try:
        with zipfile.ZipFile(path) as z:
            return {i.filename: z.read(i) for i in z.infolist() if i.file_size <= 4 * SMALL}
    except (zipfile.BadZipFile, OSError, EOFError, NotImplementedError, RuntimeError, ValueError):
        return {}


def from_corpus(harness, corpus, streams):
    """The harness's seeds as its fuzzing runs take them from the corpus."""
    files = os.path.join(corpus, "files")
    seeds = []
    if harness == "fuzz_open_workbook":
        for book in small_books(files, ""):
            with open(book, "rb") as f:
                seeds.append(f.read())
    elif harness == "fuzz_xlsx_parts":
        for book in small_books(files, ".xlsx", ".xlsm", ".xltx", ".xltm"):
            for name, data in zip_parts(book).items():
                if name.startswith("xl/worksheets/") and name.endswith(".xml"):
                    seeds += [b"\x00" + data, b"\x24" + data]
                elif name.endswith("sharedStrings.xml"):
                    seeds += [b"\x07" + data, b"\x2a" + data]
                elif name.endswith("styles.xml"):
                    seeds.append(b"\x0c" + data)
    elif harness == "fuzz_xlsb_records":
        kinds = {"worksheets/": 0, "sharedStrings.bin": 1, "styles.bin": 2, "workbook.bin": 3}
        for book in small_books(files, ".xlsb"):
            for name, data in zip_parts(book).items():
                for part, kind in kinds.items():
                    if part in name and name.endswith(".bin"):
                        # In memory, and streamed in pieces of 6 bytes.
                        seeds += [bytes([kind]) + data, bytes([kind | 0x24]) + data]
    elif harness == "fuzz_xls":
        for book in small_books(files, ".xls"):
            with open(book, "rb") as f:
                seeds.append(b"\x00" + f.read())
            if streams:
                run = subprocess.run([streams, book, "Workbook", "Book"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, timeout=60, check=False)
                if run.returncode == 0:
                    seeds.append(b"\x01" + run.stdout)
    elif harness == "fuzz_ods":
        for book in small_books(files, ".ods", ".ots"):
            content = zip_parts(book).get("content.xml")
            if content:
                seeds.append(content)
        for book in small_books(files, ".fods"):
            with open(book, "rb") as f:
                seeds.append(f.read())
    elif harness == "fuzz_csv":
        for book in small_books(files, ".csv", ".txt"):
            with open(book, "rb") as f:
                seeds.append(f.read())
    elif harness == "fuzz_numfmt":
        cases = os.path.join(corpus, "numfmt-cases.tsv")
        with open(cases, newline="", encoding="utf-8") as f:
            for row in csv.DictReader(f, delimiter="\t", quoting=csv.QUOTE_NONE):
                try:
                    value = float(row["value"])
                except (TypeError, ValueError):
                    value = 1.5
                seeds.append((row["format"] or "").encode() + struct.pack("<d", value))
    return seeds


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--harness", required=True)
    ap.add_argument("--replay", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--corpus", required=True)
    ap.add_argument("--streams")
    a = ap.parse_args()

    corpus_present = os.path.isdir(os.path.join(a.corpus, "files"))
    with tempfile.TemporaryDirectory(prefix="oq-fuzz-seeds-") as tmp:
        folders = []
        sets = [("made here", made_here(a.harness))]
        if corpus_present:
            sets.append(("from the corpus", from_corpus(a.harness, a.corpus, a.streams)))
        for label, seeds in sets:
            folder = os.path.join(tmp, label.replace(" ", "-"))
            os.mkdir(folder)
            for i, data in enumerate(seeds):
                with open(os.path.join(folder, f"{i:05}"), "wb") as f:
                    f.write(data)
            print(f"{a.harness}: {len(seeds)} seeds {label}")
            folders.append(folder)
        stored = os.path.join(a.source, "fuzz", "findings", a.harness)
        if os.path.isdir(stored):
            folders.append(stored)
        else:
            print(f"{a.harness}: no findings stored (fuzz/findings/{a.harness})")
        # The harnesses write their input to a file under TMPDIR; keep those here.
        env = dict(os.environ, TMPDIR=tmp)
        run = subprocess.run([a.replay, *folders], env=env, check=False, timeout=1200)
    if run.returncode != 0:
        print(f"{a.harness}: the replay failed with status {run.returncode}")
        return 1
    if not corpus_present:
        print(f"SKIP: corpus not found at {a.corpus}: only the inputs made here were replayed")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
