"""Workbooks handed over as bytes, buffers and file objects: the same rows and
files as from their paths; Python's own exceptions for paths that cannot be
read; a book's sheets by name and by index."""

import errno
import io
import os
import pathlib
import re
import tempfile
import unittest

import orlanthe_quovaris as oq
from support import as_nobody, corpus_books, corpus_or_skip, tree, write_xlsx

FLAT_ODS = b"""<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
 xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
 xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
 office:mimetype="application/vnd.oasis.opendocument.spreadsheet"><office:body><office:spreadsheet>
<table:table table:name="Flat"><table:table-row><table:table-cell office:value-type="string"><text:p>k</text:p>
</table:table-cell><table:table-cell office:value-type="float" office:value="2.5"/></table:table-row></table:table>
</office:spreadsheet></office:body></office:document>"""


def rows_of(book):
    return {sheet.name: list(sheet.rows()) for sheet in book}


class OnlyRead:
    """A stream that can be read and nothing else, as a socket's or a pipe's."""

    def __init__(self, data):
        self._data = data

    def read(self, size=-1):
        data, self._data = self._data, b""
        return data


class Sources(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="oq-input-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def fixtures(self):
        write_xlsx(self.path("book.xlsx"), [("One", [["k", "v"], ["01234", 18.25]]), ("Two", [["x"]])])
        with open(self.path("table.csv"), "wb") as f:
            f.write(b"name;amount\r\n\"a;b\";1,5\r\n")
        with open(self.path("flat.fods"), "wb") as f:
            f.write(FLAT_ODS)
        return [self.path(n) for n in ("book.xlsx", "table.csv", "flat.fods")]

    def test_every_kind_of_source_gives_the_rows_of_the_path(self):
        for path in self.fixtures():
            name = os.path.basename(path)
            with open(path, "rb") as f:
                data = f.read()
            with oq.open(path) as book:
                expected = rows_of(book)
            ahead = io.BytesIO(b"skipped" + data)
            ahead.seek(7)  # read from where the stream stands
            sources = {
                "bytes": data,
                "bytearray": bytearray(data),
                "memoryview of a slice": memoryview(b"skipped" + data)[7:],
                "BytesIO": io.BytesIO(data),
                "BytesIO moved on": ahead,
                "a stream without seek": OnlyRead(data),
                "pathlib.Path": pathlib.Path(path),
                "bytes path": os.fsencode(path),
            }
            for kind, source in sources.items():
                with self.subTest(name=name, source=kind):
                    with oq.open(source, name=name) as book:
                        self.assertEqual(rows_of(book), expected)
            with self.subTest(name=name, source="an open file, named by itself"):
                with open(path, "rb") as f, oq.open(f) as book:
                    self.assertEqual(book.name, path)
                    self.assertIsNone(book.path)
                    self.assertEqual(rows_of(book), expected)

    def test_the_name_settles_a_text_table_and_names_the_failures(self):
        with self.assertRaisesRegex(oq.WorkbookError, r"^<bytes>: cannot open: it is plain text"):
            oq.open(b"a,b\n1,2\n")
        with oq.open(b"a,b\n1,2\n", name="upload.csv") as book:
            self.assertEqual(book.sheet_names, ["upload"])
        with self.assertRaisesRegex(oq.WorkbookError, r"^upload\.xlsx: the zip archive is truncated"):
            oq.open(io.BytesIO(b"PK\x03\x04 cut short"), name="upload.xlsx")
        with self.assertRaisesRegex(oq.WorkbookError, r"^upload\.xlsx: the zip archive is truncated"):
            oq.convert(b"PK\x03\x04 cut short", out_dir=self.dir, name="upload.xlsx")
        self.assertEqual(os.listdir(self.dir), [])

    def test_bytes_are_a_path_only_where_they_could_be_one(self):
        one_line_xml = FLAT_ODS.replace(b"\n", b" ")
        long_line = b"k," + b"x" * 5000
        content = {
            "flat XML on one line": (one_line_xml, "flat.fods", {"Flat": [["k", "2.5"]]}),
            "one line beyond a path's length": (long_line, "t.csv", {"t": [["k", "x" * 5000]]}),
            "one line after a byte-order mark": (b"\xef\xbb\xbfk,v", "t.csv", {"t": [["k", "v"]]}),
        }
        for kind, (data, name, rows) in content.items():
            with self.subTest(kind):
                with oq.open(data, name=name) as book:
                    self.assertEqual(rows_of(book), rows)
        missing = os.fsencode(self.path("missing.xlsx"))
        with self.assertRaises(FileNotFoundError) as caught:
            oq.open(missing, name="ignored.xlsx")
        self.assertEqual(caught.exception.filename, missing)

    def test_sources_that_are_no_workbook_source(self):
        with open(self.path("t.csv"), "w") as f:
            f.write("a,b\n")
        with open(self.path("t.csv")) as text:
            with self.assertRaisesRegex(TypeError, "text mode"):
                oq.open(text)
        with self.assertRaisesRegex(TypeError, "text mode"):
            oq.open(io.StringIO("a,b\n"))
        for wrong in (42, None, ["a.xlsx"]):
            with self.assertRaises(TypeError):
                oq.open(wrong)
        with self.assertRaisesRegex(TypeError, "name="):
            oq.convert(b"a,b\n1,2\n", out_dir=self.dir)
        with self.assertRaisesRegex(TypeError, "name="):
            oq.convert(io.BytesIO(b"a,b\n1,2\n"), out_dir=self.dir)

    def test_convert_from_memory_writes_the_files_of_the_path(self):
        for path in self.fixtures():
            name = os.path.basename(path)
            with open(path, "rb") as f:
                data = f.read()
            for mode in oq.MODES:
                with self.subTest(name=name, mode=mode):
                    by_path, by_bytes, by_file = (self.path(f"{k}-{name}-{mode}") for k in ("path", "bytes", "file"))
                    for folder in (by_path, by_bytes, by_file):
                        os.mkdir(folder)
                    oq.convert(path, out_dir=by_path, mode=mode)
                    files = oq.convert(data, out_dir=by_bytes, mode=mode, name=name)
                    with open(path, "rb") as f:
                        oq.convert(f, out_dir=by_file, mode=mode)
                    self.assertEqual(tree(by_bytes), tree(by_path))
                    self.assertEqual(tree(by_file), tree(by_path))
                    self.assertEqual(sorted(os.path.relpath(p, by_bytes) for p in files), sorted(tree(by_path)))

    def test_corpus_bytes_and_file_objects_read_as_their_paths(self):
        corpus_or_skip(self)
        checked = as_path = 0
        for path in corpus_books():
            if os.path.getsize(path) > 8 << 20:
                continue
            with open(path, "rb") as f:
                data = f.read()
            expected = self.read_all(lambda: oq.open(path))
            # Short bytes without a control character could be a path: a
            # one-line text file named .xls is one of the corpus's.
            as_bytes = data if len(data) > 4096 or re.search(rb"[\x00-\x1f\x7f<]", data) else bytearray(data)
            for kind, source in (("bytes", lambda: oq.open(as_bytes, name=path)),
                                 ("BytesIO", lambda: oq.open(io.BytesIO(data), name=path))):
                self.assertEqual(self.read_all(source), expected, f"{path} from {kind}")
            checked += 1
            as_path += as_bytes is not data
        self.assertGreater(checked, 0)
        self.assertLess(as_path, 3)

    @staticmethod
    def read_all(opening):
        """Every sheet's rows, or the failure's type and text (which name the
        path, given as the name of the bytes)."""
        try:
            with opening() as book:
                return rows_of(book)
        except oq.WorkbookError as e:
            return ("WorkbookError", str(e))


class PathErrors(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="oq-input-")
        self.dir = self.tmp.name
        os.chmod(self.dir, 0o755)

    def tearDown(self):
        self.tmp.cleanup()

    def assert_raises_as_open_does(self, path):
        """open() and convert() raise what Python's own open() raises for the
        path: the same type, errno and filename."""
        with self.assertRaises(OSError) as by_python:
            with open(path, "rb"):
                pass
        for call in (oq.open, lambda p: oq.convert(p, out_dir=self.dir)):
            with self.assertRaises(OSError) as caught:
                call(path)
            self.assertIs(type(caught.exception), type(by_python.exception), path)
            self.assertEqual(caught.exception.errno, by_python.exception.errno, path)
            self.assertEqual(caught.exception.filename, path)

    def test_paths_that_cannot_be_read_raise_pythons_own_errors(self):
        cases = {
            os.path.join(self.dir, "missing.xlsx"): FileNotFoundError,
            os.path.join(self.dir, "no-folder", "Book.xlsx"): FileNotFoundError,
            self.dir: IsADirectoryError,
            os.fsencode(os.path.join(self.dir, "missing.xlsx")): FileNotFoundError,
        }
        for path, kind in cases.items():
            with self.subTest(path=path):
                with self.assertRaises(kind):
                    oq.open(path)
                self.assert_raises_as_open_does(path)

    def test_an_unreadable_file_raises_permission_error(self):
        book = os.path.join(self.dir, "secret.xlsx")
        write_xlsx(book, [("S", [["k"]])])
        os.chmod(book, 0)

        def check():
            with self.assertRaises(PermissionError) as caught:
                oq.open(book)
            self.assertEqual((caught.exception.errno, caught.exception.filename), (errno.EACCES, book))
            self.assert_raises_as_open_does(book)

        as_nobody(self, check)

    def test_damaged_content_stays_workbook_error(self):
        book = os.path.join(self.dir, "damaged.xlsx")
        with open(book, "wb") as f:
            f.write(b"PK\x03\x04 cut short")
        for call in (oq.open, lambda p: oq.convert(p, out_dir=self.dir)):
            with self.assertRaisesRegex(oq.WorkbookError, "^" + book + ": the zip archive is truncated"):
                call(book)


class BookApi(unittest.TestCase):
    def test_sheets_by_name_index_and_iteration(self):
        with tempfile.TemporaryDirectory(prefix="oq-input-") as tmp:
            path = os.path.join(tmp, "b.xlsx")
            write_xlsx(path, [("Orders", [["a"]]), ("Stock", [["b"]]), ("Notes", [])])
            with oq.open(path) as book:
                self.assertEqual(book.sheet_names, ["Orders", "Stock", "Notes"])
                self.assertEqual(len(book), 3)
                self.assertEqual([s.name for s in book], book.sheet_names)
                self.assertEqual(list(book["Stock"].rows()), [["b"]])
                for key, name in ((0, "Orders"), (2, "Notes"), (-1, "Notes"), (-3, "Orders")):
                    self.assertEqual(book[key].name, name, key)
                self.assertIn("Notes", book)
                self.assertNotIn("notes", book)
                for key, kind in (("notes", KeyError), ("", KeyError), (3, IndexError), (-4, IndexError),
                                  (1.0, TypeError), (True, TypeError)):
                    with self.assertRaises(kind, msg=repr(key)):
                        book[key]


if __name__ == "__main__":
    unittest.main()
