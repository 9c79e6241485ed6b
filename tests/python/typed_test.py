"""Typed values through the module and the command line: rows(values=...),
to_pandas(), CellError, and --values typed read back by a YAML 1.2 reader."""

import datetime
import math
import os
import re
import subprocess
import tempfile
import unittest
import zipfile
from xml.sax.saxutils import escape, quoteattr

import orlanthe_quovaris as oq
from support import CLI, CORPUS, HANG_GUARD, column_letters, corpus_books, corpus_or_skip, limit_file_size, write_xlsx


class Err:
    """An error cell in a fixture."""

    def __init__(self, code):
        self.code = code


def write_styled_xlsx(path, rows, date1904=False):
    """A one-sheet .xlsx whose cells may carry number formats: a cell is None
    (none), a str, a bool, an Err, a number, or (number, format code)."""
    codes = []
    cells_xml = []
    for r, row in enumerate(rows, 1):
        cells = []
        for c, v in enumerate(row, 1):
            ref = f"{column_letters(c)}{r}"
            if v is None:
                continue
            style = ""
            if isinstance(v, tuple):
                v, code = v
                if code not in codes:
                    codes.append(code)
                style = f' s="{codes.index(code) + 1}"'
            if isinstance(v, bool):
                cells.append(f'<c r="{ref}" t="b"><v>{int(v)}</v></c>')
            elif isinstance(v, Err):
                cells.append(f'<c r="{ref}" t="e"><v>{escape(v.code)}</v></c>')
            elif isinstance(v, str):
                cells.append(f'<c r="{ref}" t="inlineStr"><is><t>{escape(v)}</t></is></c>')
            else:
                cells.append(f'<c r="{ref}"{style}><v>{v!r}</v></c>')
        cells_xml.append(f'<row r="{r}">{"".join(cells)}</row>')
    ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
    rel_ns = "http://schemas.openxmlformats.org/officeDocument/2006/relationships"
    pkg = "http://schemas.openxmlformats.org/package/2006"
    numfmts = "".join(f'<numFmt numFmtId="{164 + i}" formatCode={quoteattr(code)}/>' for i, code in enumerate(codes))
    xfs = '<xf numFmtId="0"/>' + "".join(f'<xf numFmtId="{164 + i}"/>' for i in range(len(codes)))
    with zipfile.ZipFile(path, "w") as z:
        z.writestr("[Content_Types].xml",
                   f'<?xml version="1.0"?><Types xmlns="{pkg}/content-types"><Default Extension="rels" '
                   'ContentType="application/vnd.openxmlformats-package.relationships+xml"/><Override '
                   'PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.'
                   'spreadsheetml.sheet.main+xml"/><Override PartName="/xl/worksheets/sheet1.xml" '
                   'ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>'
                   '</Types>')
        z.writestr("_rels/.rels", f'<?xml version="1.0"?><Relationships xmlns="{pkg}/relationships">'
                   f'<Relationship Id="rId1" Type="{rel_ns}/officeDocument" Target="xl/workbook.xml"/>'
                   '</Relationships>')
        pr = '<workbookPr date1904="1"/>' if date1904 else ""
        z.writestr("xl/workbook.xml", f'<?xml version="1.0"?><workbook {ns} xmlns:r="{rel_ns}">{pr}<sheets>'
                   '<sheet name="S" sheetId="1" r:id="rId1"/></sheets></workbook>')
        z.writestr("xl/_rels/workbook.xml.rels",
                   f'<?xml version="1.0"?><Relationships xmlns="{pkg}/relationships">'
                   f'<Relationship Id="rId1" Type="{rel_ns}/worksheet" Target="worksheets/sheet1.xml"/>'
                   f'<Relationship Id="rId2" Type="{rel_ns}/styles" Target="styles.xml"/></Relationships>')
        z.writestr("xl/styles.xml", f'<?xml version="1.0"?><styleSheet {ns}><numFmts>{numfmts}</numFmts>'
                   f'<cellXfs>{xfs}</cellXfs></styleSheet>')
        z.writestr("xl/worksheets/sheet1.xml",
                   f'<?xml version="1.0"?><worksheet {ns}><sheetData>{"".join(cells_xml)}</sheetData></worksheet>')


D, DT, T, TD = datetime.date, datetime.datetime, datetime.time, datetime.timedelta

# One row of every kind of value, its texts and its typed values.
KINDS = [
    ("text", "plain", "plain"),
    ("int", 42, 42),
    ("float", (1234.5, "#,##0.00"), 1234.5),
    ("percent", (0.12345, "0%"), 0.12345),
    ("big", 123456789012, 123456789012),
    ("beyond 2**53", 2.0 ** 53 + 2, 2.0 ** 53 + 2),
    ("bool", True, True),
    ("error", Err("#DIV/0!"), oq.CellError("#DIV/0!")),
    ("date", (45000, "yyyy-mm-dd"), D(2023, 3, 15)),
    ("date with time", (45000.75, "m/d/yyyy"), DT(2023, 3, 15, 18, 0)),
    ("datetime", (45000.5, "yyyy-mm-dd hh:mm"), DT(2023, 3, 15, 12, 0)),
    ("time", (0.5, "h:mm"), T(12, 0)),
    ("elapsed", (1.5, "[h]:mm"), TD(hours=36)),
    ("negative elapsed", (-0.25, "[h]:mm"), TD(hours=-6)),
    ("day 60", (60, "m/d/yyyy"), 60),
    ("empty", None, None),
]


class TypedRows(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)
        self.book = os.path.join(self.dir.name, "kinds.xlsx")
        write_styled_xlsx(self.book, [[k for k, _, _ in KINDS], [v for _, v, _ in KINDS]])

    def test_each_kind_of_cell_gives_its_python_value(self):
        with oq.open(self.book) as wb:
            header, values = wb.sheets[0].rows(values="typed")
            texts = list(wb.sheets[0].rows())[1]
            both = list(wb.sheets[0].rows(values="both"))[1]
        for (name, _, expected), got in zip(KINDS, values):
            self.assertEqual((name, type(got), got), (name, type(expected), expected))
        self.assertEqual(header, [k for k, _, _ in KINDS])
        self.assertEqual(both, list(zip(texts, values)))
        self.assertEqual(texts[KINDS.index(("date with time", (45000.75, "m/d/yyyy"), DT(2023, 3, 15, 18, 0)))],
                         "3/15/2023")

    def test_cell_error_is_no_text(self):
        error = oq.CellError("#N/A")
        self.assertNotIsInstance(error, str)
        self.assertNotEqual(error, "#N/A")
        self.assertEqual(error, oq.CellError("#N/A"))
        self.assertEqual(len({error, oq.CellError("#N/A"), oq.CellError("#REF!")}), 2)
        self.assertEqual((str(error), repr(error)), ("#N/A", "CellError('#N/A')"))

    def test_values_must_be_one_of_the_named(self):
        with oq.open(self.book) as wb:
            with self.assertRaises(ValueError):
                wb.sheets[0].rows(values="raw")
            with self.assertRaises(ValueError):
                wb.sheets[0].to_pandas(values="both")


class ToPandas(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def frame(self, rows, **options):
        book = os.path.join(self.dir.name, "frame.xlsx")
        write_styled_xlsx(book, rows)
        with oq.open(book) as wb:
            return wb.sheets[0].to_pandas(**options)

    def test_column_dtypes_by_the_values_they_hold(self):
        import pandas

        day = (45000, "yyyy-mm-dd")
        frame = self.frame([
            ["int", "float", "gaps", "bool", "date", "span", "mixed", "text", "nothing"],
            [1, 1.5, 1, True, day, (1.5, "[h]:mm"), 1, "a", None],
            [2, 2, None, False, None, (0.5, "[h]:mm"), "b", "b", None],
        ])
        self.assertEqual([str(t) for t in frame.dtypes],
                         ["int64", "float64", "float64", "bool", "datetime64[ns]", "timedelta64[ns]", "object",
                          "object", "float64"])
        self.assertEqual(frame["int"].tolist(), [1, 2])
        self.assertTrue(math.isnan(frame["gaps"][1]))
        self.assertEqual(frame["date"][0], pandas.Timestamp("2023-03-15"))
        self.assertTrue(frame["date"].isna()[1])
        self.assertEqual(frame["span"].tolist()[0], TD(hours=36))
        self.assertEqual(frame["mixed"].tolist(), [1, "b"])

    def test_names_rows_and_columns_chosen(self):
        rows = [["skipped"], ["id", "", "id", "x"], [1, 2, 3, 4, "beyond"], [5, 6], [7, 8, 9, 10]]
        names = ["id", "B", "id_2", "x", "E"]
        cases = [
            ({"skip_rows": 1}, names, [[1, 2, 3, 4, "beyond"], [5, 6, None, None, None], [7, 8, 9, 10, None]]),
            ({"header": 1}, names, [[1, 2, 3, 4, "beyond"], [5, 6, None, None, None], [7, 8, 9, 10, None]]),
            ({"skip_rows": 1, "nrows": 1}, names, [[1, 2, 3, 4, "beyond"]]),
            ({"skip_rows": 1, "nrows": 0}, names, []),
            ({"skip_rows": 1, "usecols": "A,C:D"}, ["id", "id_2", "x"], [[1, 3, 4], [5, None, None], [7, 9, 10]]),
            ({"skip_rows": 1, "usecols": [0, "E"]}, ["id", "E"], [[1, "beyond"], [5, None], [7, None]]),
            ({"skip_rows": 3, "header": None}, ["A", "B", "C", "D", "E"], [[5, 6, None, None, None],
                                                                            [7, 8, 9, 10, None]]),
        ]
        for options, columns, data in cases:
            frame = self.frame(rows, **options)
            self.assertEqual(list(frame.columns), columns, options)
            got = [[None if isinstance(v, float) and math.isnan(v) else v for v in row]
                   for row in frame.astype(object).values.tolist()]
            self.assertEqual(got, data, options)

    def test_usecols_that_the_sheet_lacks(self):
        for usecols in (["nope"], [7]):
            with self.assertRaises(ValueError):
                self.frame([["a", "b"], [1, 2]], usecols=usecols)

    def test_empty_sheets_and_texts_and_dtype(self):
        self.assertTrue(self.frame([]).empty)
        self.assertEqual(self.frame([["a"]], skip_rows=3).shape, (0, 0))
        frame = self.frame([["n", "d"], [(0.5, "0%"), (45000, "m/d/yyyy")], [None, "x"]], values="text")
        self.assertEqual(frame.to_dict("list"), {"n": ["50%", ""], "d": ["3/15/2023", "x"]})
        frame = self.frame([["n"], [1], [2]], dtype="float32")
        self.assertEqual(str(frame["n"].dtype), "float32")


def expected_frame(header, rows, pandas):
    """What to_pandas() must give, built from rows(values="typed") and the
    header row's texts by the documented rules, in Python."""
    if not rows:
        return pandas.DataFrame()
    data = rows[1:]
    width = max(len(r) for r in rows)
    names, taken, seen = [], set(), {}
    for i in range(width):
        key = header[i] if i < len(header) and header[i] != "" else column_letters(i + 1)
        seen[key] = seen.get(key, 0) + 1
        if key in taken:
            n = seen[key]
            while f"{key}_{n}" in taken:
                n += 1
            key = f"{key}_{n}"
        taken.add(key)
        names.append(key)
    columns = {}
    for i, name in enumerate(names):
        values = [r[i] if i < len(r) else None for r in data]
        columns[name] = pandas.Series(values, dtype=object)
    return pandas.DataFrame(columns, columns=names)


def same(a, b):
    import pandas

    if a is None or (isinstance(a, float) and math.isnan(a)) or a is pandas.NaT:
        return b is None or (isinstance(b, float) and math.isnan(b)) or b is pandas.NaT
    if isinstance(a, pandas.Timestamp):
        a = a.to_pydatetime()
    if isinstance(a, pandas.Timedelta):
        a = a.to_pytimedelta()
    if type(b) is D and isinstance(a, DT):
        return a == DT(b.year, b.month, b.day)
    return a == b and (isinstance(a, bool) == isinstance(b, bool))


class Corpus(unittest.TestCase):
    def setUp(self):
        corpus_or_skip(self)

    def each_sheet(self):
        for path in corpus_books():
            try:
                wb = oq.open(path)
            except oq.WorkbookError:
                continue
            with wb:
                for sheet in wb.sheets:
                    yield path, sheet

    def test_to_pandas_equals_a_frame_built_from_typed_rows(self):
        import pandas

        compared = 0
        for path, sheet in self.each_sheet():
            try:
                rows = list(sheet.rows(values="typed"))
                header = next(sheet.rows(), [])
                frame = sheet.to_pandas()
            except oq.WorkbookError:
                continue
            expected = expected_frame(header, rows, pandas)
            where = f"{path} [{sheet.name}]"
            self.assertEqual(list(frame.columns), list(expected.columns), where)
            self.assertEqual(len(frame), len(expected), where)
            for name in expected.columns:
                got = frame[name].astype(object).tolist()
                for r, (a, b) in enumerate(zip(got, expected[name].tolist())):
                    self.assertTrue(same(a, b), f"{where} column {name!r} row {r}: {a!r} != {b!r}")
            compared += 1
        self.assertGreater(compared, 100)

    def test_typed_values_agree_with_the_plain_numbers_and_dates_shown(self):
        """The subset checked: cells that show a bare decimal number (the
        value rounded to the decimals shown), a date as yyyy-mm-dd or as
        two numbers and a four-digit year between slashes (month and day in
        either order, as the format's locale has them), or a time as h:mm or
        h:mm:ss (24-hour)."""
        number = re.compile(r"-?\d+(\.(\d+))?$")
        mdy = re.compile(r"(\d{1,2})/(\d{1,2})/(\d{4})$")
        ymd = re.compile(r"(\d{4})-(\d{2})-(\d{2})$")
        hms = re.compile(r"(\d{1,2}):(\d{2})(?::(\d{2}))?$")
        checked = 0
        for path, sheet in self.each_sheet():
            try:
                rows = list(sheet.rows(values="both"))
            except oq.WorkbookError:
                continue
            for r, row in enumerate(rows, 1):
                for c, (text, value) in enumerate(row, 1):
                    where = f"{path} [{sheet.name}] {column_letters(c)}{r}: {text!r} {value!r}"
                    if isinstance(value, bool) or value is None or isinstance(value, (str, oq.CellError)):
                        continue
                    if isinstance(value, (int, float)) and (m := number.match(text)):
                        places = len(m.group(2) or "")
                        self.assertLessEqual(abs(value - float(text)), 0.5 * 10 ** -places * (1 + 1e-9) + 1e-12,
                                             where)
                        checked += 1
                    elif isinstance(value, D) and (m := mdy.match(text) or ymd.match(text)):
                        day = value + TD(seconds=0.5) if isinstance(value, DT) else value
                        shown = tuple(int(g) for g in m.groups())
                        if m.re is mdy:
                            self.assertIn(shown, [(day.month, day.day, day.year), (day.day, day.month, day.year)],
                                          where)
                        else:
                            self.assertEqual(shown, (day.year, day.month, day.day), where)
                        checked += 1
                    elif isinstance(value, (T, DT)) and (m := hms.match(text)):
                        at = value if isinstance(value, T) else value.time()
                        seconds = round(at.hour * 3600 + at.minute * 60 + at.second + at.microsecond / 1e6) % 86400
                        shown = (seconds // 3600, seconds // 60 % 60) + ((seconds % 60,) if m.group(3) else ())
                        self.assertEqual(tuple(int(g) for g in m.groups() if g is not None), shown, where)
                        checked += 1
        self.assertGreater(checked, 1000)


def iso_duration(delta):
    millis = round(delta.total_seconds() * 1000)
    sign = "-" if millis < 0 else ""
    millis = abs(millis)
    hours, minutes, seconds, ms = millis // 3600000, millis // 60000 % 60, millis // 1000 % 60, millis % 1000
    text = sign + "PT"
    if hours:
        text += f"{hours}H"
    if minutes:
        text += f"{minutes}M"
    if seconds or ms or not (hours or minutes):
        text += f"{seconds}" + (f".{ms:03d}".rstrip("0") if ms else "") + "S"
    return text


def as_read_back(value):
    """What a YAML 1.2 core-schema reader gives for a typed value as written."""
    if isinstance(value, oq.CellError):
        return value.code
    if isinstance(value, TD):
        return iso_duration(value)
    if isinstance(value, (D, T)):
        return value.isoformat(timespec="milliseconds").replace(".000", "") if not type(value) is D \
            else value.isoformat()
    return value


class CommandLine(unittest.TestCase):
    def setUp(self):
        from ruamel.yaml import YAML

        self.yaml = YAML(typ="safe", pure=True)
        self.yaml.version = (1, 2)
        self.dir = tempfile.TemporaryDirectory()
        self.addCleanup(self.dir.cleanup)

    def load(self, path):
        with open(path, encoding="utf-8") as f:
            return self.yaml.load(f)

    def check_book(self, book, out, mode="book"):
        """Every sheet's typed rows against what the command line wrote."""
        run = subprocess.run([CLI, "--values", "typed", "--mode", mode, "--out", out, "-q", book],
                             capture_output=True, timeout=HANG_GUARD, check=False)
        items = []
        try:
            wb = oq.open(book)
        except oq.WorkbookError:
            return None
        with wb:
            for sheet in wb.sheets:
                try:
                    rows = list(sheet.rows(values="typed"))
                except oq.WorkbookError:
                    continue
                width = max((len(r) for r in rows), default=0)
                if len(rows) > 1 and width > 1:
                    items += [[as_read_back(v) for v in r + [None] * (width - len(r))] for r in rows[1:]]
        if run.returncode != 0:
            return None
        stem = os.path.splitext(os.path.basename(book))[0]
        written = self.load(os.path.join(out, stem + ".yml")) or []
        got = [[self.normal(v) for v in item.values()] for item in written]
        return got, items

    @staticmethod
    def normal(v):
        # A reader that resolves timestamps gives dates: compared as ISO texts.
        if isinstance(v, DT):
            return v.isoformat(timespec="milliseconds").replace(".000", "")
        if isinstance(v, D):
            return v.isoformat()
        return v

    def test_typed_output_reads_back_as_the_typed_values(self):
        book = os.path.join(self.dir.name, "kinds.xlsx")
        texts = ["123", "true", "null", "2024-01-01", "#x", "- a", "0x1F", "1e3", "", "12:30"]
        write_styled_xlsx(book, [["kind"] + [k for k, _, _ in KINDS] + [f"t{i}" for i in range(len(texts))],
                                 ["2024"] + [v for _, v, _ in KINDS] + texts])
        got, expected = self.check_book(book, self.dir.name)
        self.assertEqual(got, expected)
        with open(os.path.join(self.dir.name, "kinds.yml"), encoding="utf-8") as f:
            written = f.read()
        for line in ('-  kind: "2024"', "int: 42", "date: 2023-03-15", 'time: "12:00:00"', "elapsed: PT36H",
                     "day 60: 60", "empty: null", "beyond 2**53: 9007199254740994.0"):
            self.assertIn(line, written)

    def test_typed_output_of_the_corpus_reads_back(self):
        corpus_or_skip(self)
        limit_file_size()
        compared = 0
        for book in corpus_books():
            with tempfile.TemporaryDirectory() as out:
                result = self.check_book(book, out)
            if result is None:
                continue
            got, expected = result
            self.assertEqual(len(got), len(expected), book)
            for i, (a, b) in enumerate(zip(got, expected)):
                self.assertEqual(a, b, f"{book} item {i}")
            compared += 1
        self.assertGreater(compared, 100)

    def test_the_modes_write_the_same_values(self):
        book = os.path.join(self.dir.name, "kinds.xlsx")
        write_styled_xlsx(book, [[k for k, _, _ in KINDS], [v for _, v, _ in KINDS], [v for _, v, _ in KINDS]])
        modes = {}
        for mode in ("sheet", "row", "column"):
            out = os.path.join(self.dir.name, mode)
            os.mkdir(out)
            subprocess.run([CLI, "--values", "typed", "--mode", mode, "--out", out, "-q", book], check=True,
                           timeout=HANG_GUARD)
            modes[mode] = {name: self.load(os.path.join(out, name)) for name in sorted(os.listdir(out))}
        expected = [as_read_back(v) for _, _, v in KINDS]
        self.assertEqual([self.normal(v) for v in modes["sheet"]["kinds_1.yml"][1].values()], expected)
        self.assertEqual([self.normal(v) for v in modes["row"]["kinds_2.yml"][0].values()], expected)
        columns = [self.normal(next(iter(modes["column"][f"kinds_{i + 1}.yml"][0].values())))
                   for i in range(len(KINDS))]
        self.assertEqual(columns, expected)

    def test_values_the_command_line_refuses(self):
        run = subprocess.run([CLI, "--values", "raw", "x.xlsx"], capture_output=True, timeout=HANG_GUARD,
                             check=False)
        self.assertEqual(run.returncode, 2)
        self.assertIn(b"unknown values 'raw' (text or typed)", run.stderr)


if __name__ == "__main__":
    unittest.main()
