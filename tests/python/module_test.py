"""The Python module against the command line: the same files and reasons, and
rows() against what the files say."""

import concurrent.futures
import json
import os
import pathlib
import pickle
import resource
import subprocess
import sys
import tempfile
import textwrap
import threading
import unittest
import zipfile

import yaml

import orlanthe_quovaris as oq
from support import CLI, CORPUS, HANG_GUARD, as_nobody, cli, corpus_books, corpus_or_skip, limit_file_size, tree, write_xlsx


def convert_all(books, out, mode, quote_typed=False):
    """Converts each workbook into `out` with the module, two threads at a
    time; returns {workbook: error lines}."""
    os.makedirs(out, exist_ok=True)

    def one(book):
        try:
            oq.convert(book, out, mode=mode, quote_typed=quote_typed)
            return book, []
        except oq.WorkbookError as e:
            return book, str(e).split("\n")

    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        return dict(pool.map(one, books))


def cli_errors(stderr):
    prefix = "orlanthe-quovaris-cli: "
    lines = stderr.decode().splitlines()
    return [line[len(prefix):] for line in lines[:-1]]  # the last is the summary


class CorpusAgainstCommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        corpus_or_skip(cls)
        limit_file_size()
        cls.books = corpus_books()
        cls.tmp = tempfile.TemporaryDirectory(prefix="oq-module-")
        cls.listing = os.path.join(cls.tmp.name, "books.list")
        with open(cls.listing, "wb") as f:
            f.write(b"".join(os.fsencode(b) + b"\0" for b in cls.books))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def compare(self, mode, *options, quote_typed=False):
        base = os.path.join(self.tmp.name, mode + ("-typed" if quote_typed else ""))
        by_cli, by_module = os.path.join(base, "cli"), os.path.join(base, "module")
        os.makedirs(by_cli)
        run = cli("--jobs", "2", "--mode", mode, "--out", by_cli, "--files-from", self.listing, "-0", *options)
        errors = convert_all(self.books, by_module, mode, quote_typed)
        module_lines = [line for book in self.books for line in errors[book]]
        self.assertEqual(module_lines, cli_errors(run.stderr))
        self.assertEqual(run.returncode, 1 if module_lines else 0)
        want, got = tree(by_cli), tree(by_module)
        self.assertEqual(sorted(got), sorted(want))
        for name in want:
            self.assertEqual(got[name], want[name], name)
        return by_module, errors

    def test_convert_gives_the_command_lines_files_and_reasons_in_every_mode(self):
        for mode in oq.MODES:
            with self.subTest(mode=mode):
                self.compare(mode)

    def test_quoted_texts_read_back_with_pyyaml_as_rows_gives_them(self):
        out, errors = self.compare("book", "--quote-typed", quote_typed=True)
        checked = 0
        for book in self.books:
            if errors[book]:
                continue
            name = os.path.splitext(os.path.basename(book))[0] + ".yml"
            with open(os.path.join(out, name), "rb") as f:
                items = yaml.safe_load(f) or []
            expected = []
            with oq.open(book) as wb:
                for sheet in wb.sheets:
                    rows = list(sheet.rows())
                    width = sheet.last_column
                    self.assertEqual(sheet.last_row, len(rows), f"{book} {sheet.name}")
                    self.assertTrue(all(len(row) <= width for row in rows), f"{book} {sheet.name}")
                    if rows:
                        self.assertEqual(len(rows[-1]), width, f"{book} {sheet.name}")
                    if len(rows) > 1 and width > 1:
                        expected.extend(row + [""] * (width - len(row)) for row in rows[1:])
            self.assertEqual([list(item.values()) for item in items], expected, book)
            checked += len(expected)
        self.assertGreater(checked, 10000)

    def test_sheet_names_and_hidden_sheets_as_the_reference_programs_list_them(self):
        expected_dir = os.path.join(os.path.dirname(CORPUS), "expected")
        hidden = 0
        for book in self.books:
            try:
                wb = oq.open(book)
            except oq.WorkbookError:
                continue
            with wb:
                with open(os.path.join(expected_dir, os.path.relpath(book, CORPUS) + ".json")) as f:
                    listed = [s for s in json.load(f)["sheets"] if s.get("kind", "sheet") == "sheet"]
                if [s.name for s in wb.sheets] != [s["name"] for s in listed]:
                    continue  # the reference programs list other kinds of sheet here
                if book.endswith((".ods", ".fods")):
                    continue  # the OpenDocument reader does not tell hidden tables
                self.assertEqual([s.hidden for s in wb.sheets], [s["hidden"] for s in listed], book)
                hidden += sum(s.hidden for s in wb.sheets)
        self.assertGreater(hidden, 0)


class Behaviour(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="oq-module-")
        self.dir = self.tmp.name

    def tearDown(self):
        self.tmp.cleanup()

    def path(self, name):
        return os.path.join(self.dir, name)

    def test_hidden_parts_and_merged_areas_as_the_command_lines_options(self):
        book = self.path("Shaped.xlsx")
        write_xlsx(book, [("Data", [["Name", "Secret", "Team"], ["Ann", "s1", "Red"], ["Bob", "s2", ""],
                                    ["Cid", "s3", "Blue"]]),
                          ("Hidden", [["k", "v"], ["x", "y"]])],
                   hidden={1}, layout={0: {"rows": [4], "columns": [2], "merges": ["C2:C3"]}})
        for keywords, flags in [({}, []), ({"skip_hidden": True}, ["--skip-hidden"]),
                                ({"fill_merged": True}, ["--fill-merged"]),
                                ({"skip_hidden": True, "fill_merged": True}, ["--skip-hidden", "--fill-merged"])]:
            for mode in ["book", "column"]:
                with self.subTest(flags=flags, mode=mode):
                    by_cli, by_module = tempfile.mkdtemp(dir=self.dir), tempfile.mkdtemp(dir=self.dir)
                    self.assertEqual(cli("-q", "--mode", mode, "--out", by_cli, *flags, book).returncode, 0)
                    oq.convert(book, by_module, mode=mode, **keywords)
                    self.assertEqual(tree(by_module), tree(by_cli))
                    if mode == "book" and len(flags) == 2:
                        with open(os.path.join(by_module, "Shaped.yml")) as f:
                            self.assertEqual(yaml.safe_load(f),
                                             [{"Name": "Ann", "Team": "Red"}, {"Name": "Bob", "Team": "Red"}])

    def test_a_damaged_workbook_raises_workbook_error_with_the_command_lines_reason(self):
        cases = {
            "cut.xlsx": b"PK\x03\x04 cut short",
            "empty.xls": b"",
            "text.ods": b"not a zip archive at all",
        }
        for name, data in cases.items():
            with self.subTest(name=name):
                with open(self.path(name), "wb") as f:
                    f.write(data)
                run = cli("-q", self.path(name))
                reason = run.stderr.decode().rstrip("\n").split(": ", 1)[1]
                with self.assertRaises(oq.WorkbookError) as caught:
                    oq.convert(self.path(name))
                self.assertIsInstance(caught.exception, ValueError)
                self.assertEqual(str(caught.exception), reason)
                self.assertEqual(caught.exception.files, [])
                with self.assertRaises(oq.WorkbookError) as opened:
                    oq.open(self.path(name))
                self.assertTrue(str(opened.exception).startswith(self.path(name) + ": "))
        self.assertEqual(os.listdir(self.dir).count("cut.yml"), 0)

    def test_another_run_writing_into_the_folder_is_waited_for_or_refused(self):
        book = self.path("b.csv")
        with open(book, "w") as f:
            f.write("a,b\n1,2\n")
        out = self.path("out")
        os.mkdir(out)
        # The command line's lock, held by another process for its run.
        holder = subprocess.Popen(["flock", out, "-c", "echo held; read line"], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE)
        try:
            self.assertEqual(holder.stdout.readline(), b"held\n")
            with self.assertRaises(oq.WorkbookError) as caught:
                oq.convert(book, out, wait=False)
            self.assertEqual(str(caught.exception), f"{book}: not converted: another run is writing into {out}/")
            with self.assertRaises(BlockingIOError):
                with oq.folder_lock(out, wait=False):
                    pass
            # The holder's own tasks (lock=False) convert meanwhile.
            self.assertEqual(oq.convert(book, out, lock=False), [os.path.join(out, "b.yml")])
            # A waiting call goes on once the other run is done.
            waiting = concurrent.futures.ThreadPoolExecutor(1).submit(oq.convert, book, out, mode="sheet")
            self.assertFalse(os.path.exists(os.path.join(out, "b_1.yml")))
            holder.stdin.write(b"done\n")
            holder.stdin.flush()
            self.assertEqual(waiting.result(timeout=60), [os.path.join(out, "b_1.yml")])
        finally:
            holder.kill()
            holder.wait()
        # Threads of one process share the hold; other processes wait for it.
        with oq.folder_lock(out):
            self.assertEqual(oq.convert(book, out), [os.path.join(out, "b.yml")])
            run = cli("--no-wait", "-q", "--out", out, book)
            self.assertEqual(run.returncode, 1)
            self.assertIn(b"another run is writing into", run.stderr)

    def test_arguments_the_command_line_refuses(self):
        book = self.path("b.csv")
        with open(book, "w") as f:
            f.write("a,b\n1,2\n")
        with self.assertRaises(ValueError):
            oq.convert(book, mode="rows")
        with self.assertRaises(FileNotFoundError):
            oq.convert(book, out_dir=self.path("missing"))
        with self.assertRaises(NotADirectoryError):
            oq.convert(book, out_dir=book)
        # The workbook's own name as its output: refused, nothing touched.
        same = self.path("data.yml")
        with open(same, "w") as f:
            f.write("a,b\n1,2\n")
        with self.assertRaises(oq.WorkbookError) as caught:
            oq.convert(same)
        self.assertEqual(str(caught.exception), same + ": the output file would replace the workbook itself")
        with open(same) as f:
            self.assertEqual(f.read(), "a,b\n1,2\n")
        # Path-like and bytes names, and the files written in return.
        files = oq.convert(os.fsencode(book), out_dir=self.dir, mode="row")
        self.assertEqual(files, [self.path("b_1.yml")])

    def test_an_out_dir_that_cannot_take_files(self):
        # Each is the OSError of its kind with the command line's reason, and
        # nothing is written. Root writes into any folder: the check is nobody's.
        def check():
            with tempfile.TemporaryDirectory(prefix="oq-module-") as tmp:
                book = os.path.join(tmp, "b.csv")
                with open(book, "w") as f:
                    f.write("a,b\n1,2\n")
                locked = os.path.join(tmp, "locked")
                os.mkdir(locked, 0o500)
                cases = [(os.path.join(tmp, "missing"), FileNotFoundError, "No such file or directory"),
                         (book, NotADirectoryError, "Not a directory"),
                         (locked, PermissionError, "Permission denied")]
                for out_dir, kind, reason in cases:
                    with self.assertRaises(kind, msg=out_dir) as caught:
                        oq.convert(book, out_dir=out_dir)
                    self.assertEqual(str(caught.exception), f"{out_dir}: {reason}")
                    run = cli("-q", "--out", out_dir, book)
                    self.assertEqual(run.returncode, 2, out_dir)
                    self.assertEqual(run.stderr.decode(), f"orlanthe-quovaris-cli: {out_dir}: {reason}\n")
                self.assertEqual(sorted(os.listdir(tmp)), ["b.csv", "locked"])
                self.assertEqual(os.listdir(locked), [])

        as_nobody(self, check)

    def damaged_second_sheet(self, name):
        """A workbook whose second of three sheets is cut short."""
        book = self.path(name)
        write_xlsx(book, [("Good", [["k", "v"], ["a", 1]]), ("Cut", [["k"], ["x"]]), ("Also", [["k"], ["y"]])])
        with zipfile.ZipFile(book) as z:
            parts = {i.filename: z.read(i) for i in z.infolist()}
        parts["xl/worksheets/sheet2.xml"] = parts["xl/worksheets/sheet2.xml"][:-40]
        with zipfile.ZipFile(book, "w") as z:
            for part, data in parts.items():
                z.writestr(part, data)
        return book

    def test_workbook_error_files_are_the_files_written_all_the_same(self):
        # A damaged sheet costs that sheet only, in every mode; a write that
        # fails half-way (a file-size limit, as a full disk) the files after it.
        book = self.damaged_second_sheet("part.xlsx")
        failures = []
        for mode in oq.MODES:
            out = self.path("module-" + mode)
            os.mkdir(out)
            with self.assertRaises(oq.WorkbookError, msg=mode) as caught:
                oq.convert(book, out_dir=out, mode=mode)
            failures.append((mode, out, str(caught.exception), caught.exception.files))
        probe = textwrap.dedent(f"""
            import json, os, resource, signal, orlanthe_quovaris as oq
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (4096, 4096))
            out = {self.path("module-limited")!r}
            os.mkdir(out)
            try:
                oq.convert({self.path("tall.xlsx")!r}, out, mode="sheet")
            except oq.WorkbookError as e:
                print(json.dumps([str(e), e.files]))
        """)
        write_xlsx(self.path("tall.xlsx"), [("Short", [["k", "v"], ["a", 1]]),
                                            ("Tall", [["k", "v"]] + [[r, "x"] for r in range(2000)]),
                                            ("After", [["k", "v"], ["b", 2]])])
        run = subprocess.run([sys.executable, "-c", probe], stdout=subprocess.PIPE, check=True, text=True,
                             timeout=HANG_GUARD)
        self.assertTrue(run.stdout, "no WorkbookError past the file-size limit")
        reason, files = json.loads(run.stdout)
        failures.append(("sheet", self.path("module-limited"), reason, files))
        self.assertEqual(files, [self.path("module-limited/tall_1.yml")])
        self.assertIn("tall_2.yml: File too large", reason)
        for mode, out, reason, files in failures:
            written = sorted(os.path.join(out, name) for name in os.listdir(out))
            self.assertEqual(sorted(files), written, f"{mode} {out}")
            if out.endswith("limited"):
                continue
            by_cli = self.path("cli-" + mode)
            os.mkdir(by_cli)
            run = cli("--mode", mode, "--out", by_cli, book)
            self.assertEqual(run.returncode, 1)
            self.assertEqual(reason.split("\n"), cli_errors(run.stderr), mode)
            self.assertEqual(sorted(os.listdir(by_cli)), sorted(os.path.basename(f) for f in files), mode)
        self.assertIn(self.path("module-sheet/part_3.yml"), failures[1][3])

    def test_workbook_error_survives_pickling(self):
        # A cluster hands a task's exception back pickled (client.map, gather).
        raised = []
        with open(self.path("cut.xlsx"), "wb") as f:
            f.write(b"PK\x03\x04 cut short")
        for attempt in (lambda: oq.convert(self.damaged_second_sheet("p.xlsx"), mode="sheet"),
                        lambda: oq.open(self.path("cut.xlsx"))):
            with self.assertRaises(oq.WorkbookError) as caught:
                attempt()
            raised.append(caught.exception)
        for error in raised:
            back = pickle.loads(pickle.dumps(error))
            self.assertIs(type(back), oq.WorkbookError)
            self.assertIsInstance(back, ValueError)
            self.assertEqual(str(back), str(error))
            self.assertEqual(getattr(back, "files", None), getattr(error, "files", None))
        self.assertIn(self.path("p_3.yml"), raised[0].files)

    def test_conversion_options_give_the_command_lines_files(self):
        book = self.path("b.xlsx")
        write_xlsx(book, [("Sales Q1", [["Report"], ["Item", "Qty"], ["pens", 12], [], ["ink", ""]]),
                          ("Notes", [["x", "y"]]),
                          ("Sales Q2", [["Report"], ["Item", "Qty"], ["paper", 5]])])
        cases = [
            (["--header-row", "2", "--sheets", "Sales*"], dict(header_row=2, sheets="Sales*")),
            (["--header-row", "0", "--sheets", "2;Nope"], dict(header_row=0, sheets=[2, "Nope"])),
            (["--header-row", "2", "--skip-rows", "1", "--empty", "omit", "--skip-blank-rows", "--format", "json"],
             dict(header_row=2, skip_rows=1, empty="omit", skip_blank_rows=True, format="json")),
            (["--empty", "null", "--format", "jsonl", "--sheets", "Sales Q1"],
             dict(empty="null", format="jsonl", sheets=["Sales Q1"])),
            (["--header-row", "2", "--values", "typed", "--empty", "omit", "--format", "json"],
             dict(header_row=2, values="typed", empty="omit", format="json")),
            (["--header-row", "2", "--values", "typed"], dict(header_row=2, values="typed")),
        ]
        for n, (args, options) in enumerate(cases):
            for mode in ("sheet", "row"):
                with self.subTest(args=args, mode=mode):
                    by_cli, by_module = self.path(f"cli-{n}-{mode}"), self.path(f"module-{n}-{mode}")
                    os.mkdir(by_cli)
                    os.mkdir(by_module)
                    run = cli("-q", "--mode", mode, "--out", by_cli, *args, book)
                    try:
                        files = oq.convert(book, by_module, mode, **options)
                        errors = []
                    except oq.WorkbookError as e:
                        files, errors = e.files, str(e).split("\n")
                    self.assertEqual(errors, cli_errors(run.stderr + b"summary\n"))
                    self.assertEqual(sorted(os.path.basename(f) for f in files), sorted(tree(by_module)))
                    self.assertEqual(tree(by_module), tree(by_cli))
                    self.assertTrue(files)

    def test_wrong_conversion_options_raise_value_error_and_write_nothing(self):
        book = self.path("b.csv")
        with open(book, "w") as f:
            f.write("a,b\n1,2\n")
        cases = [dict(header_row=-1), dict(header_row=True), dict(skip_rows="2"), dict(skip_rows=-3),
                 dict(sheets=[]), dict(sheets=";"), dict(sheets=[0]), dict(sheets=[1.5]), dict(empty="none"),
                 dict(format="xml"), dict(format="YAML"), dict(values="raw"), dict(values="Typed")]
        for options in cases:
            with self.subTest(options=options):
                with self.assertRaises(ValueError) as caught:
                    oq.convert(book, **options)
                self.assertNotIsInstance(caught.exception, oq.WorkbookError)
        self.assertEqual(sorted(os.listdir(self.dir)), ["b.csv"])
        with self.assertRaises(oq.WorkbookError) as caught:
            oq.convert(book, sheets="Sheet9")
        self.assertEqual(str(caught.exception), f'{book}: no worksheet matches "Sheet9"')
        self.assertEqual(sorted(os.listdir(self.dir)), ["b.csv"])

    def test_the_engines_conversion_keywords_are_converts_options(self):
        # The engine takes the options by keyword from one list: the names
        # convert() passes, each listed in the stubs of both bindings.
        import ast

        from orlanthe_quovaris import _engine

        names = set(oq.conversion_options())
        stubs = pathlib.Path(oq.__file__).with_name("_engine.pyi")
        for node in ast.parse(stubs.read_text()).body:
            if isinstance(node, ast.FunctionDef) and node.name in ("convert_planned", "convert_batch"):
                with self.subTest(binding=node.name):
                    self.assertEqual({a.arg for a in node.args.kwonlyargs}, names)
        book = self.path("b.csv")
        with open(book, "w") as f:
            f.write("a,b\n1,2\n")
        out = os.fsencode(self.path("b.yml"))
        for options in (dict(header_rows=2), dict(skip_hidden=True, value="typed")):
            with self.subTest(options=options), self.assertRaises(TypeError):
                _engine.convert_planned(os.fsencode(book), out, b"", "book", False, **options)
        with self.assertRaises(TypeError):
            _engine.convert_planned(os.fsencode(book), out, b"", "book", False, header_row="2")
        self.assertEqual(sorted(os.listdir(self.dir)), ["b.csv"])
        written, errors = _engine.convert_planned(os.fsencode(book), out, b"", "book", False,
                                                  **oq.conversion_options(empty="null", skip_hidden=True))
        self.assertEqual((written, errors), ([out], []))

    def test_names_as_str_bytes_or_path(self):
        book = self.path("b.csv")
        with open(book, "w") as f:
            f.write("a,b\n1,2\n")
        for kind in (str, os.fsencode, pathlib.Path):
            out = self.path("out-" + kind.__name__)
            os.mkdir(out)
            self.assertEqual(oq.convert(kind(book), out_dir=kind(out), mode="row"), [os.path.join(out, "b_1.yml")])
            with oq.open(kind(book)) as wb:
                self.assertEqual(list(wb.sheets[0].rows()), [["a", "b"], ["1", "2"]])

    def test_sheets_rows_and_the_closed_workbook(self):
        book = self.path("book.xlsx")
        write_xlsx(book, [("First", [["k", "v"], ["01234", 18.25], [], ["", "x"]]),
                          ("Secret", [["only"]]), ("Empty", [])], hidden={1})
        with oq.open(book) as wb:
            self.assertEqual([(s.name, s.hidden) for s in wb.sheets],
                             [("First", False), ("Secret", True), ("Empty", False)])
            first = wb.sheets[0]
            self.assertEqual(list(first.rows()), [["k", "v"], ["01234", "18.25"], ["", ""], ["", "x"]])
            self.assertEqual((first.last_row, first.last_column), (4, 2))
            self.assertEqual((wb.sheets[2].last_row, wb.sheets[2].last_column), (0, 0))
            self.assertEqual(list(wb.sheets[2].rows()), [])
            half = wb.sheets[0].rows()
            next(half)  # left unfinished: its reading ends with it
        self.assertIn("closed", repr(wb))
        with self.assertRaises(ValueError):
            list(first.rows())

    def test_a_sheet_into_pandas_as_the_readme_shows(self):
        book = self.path("frame.xlsx")
        write_xlsx(book, [("S", [["name", "zip"], ["Ann", "01234"], ["Bo", 7]])])
        with oq.open(book) as wb:
            sheet = wb.sheets[0]
            frame = sheet.to_pandas()
            shown = sheet.to_pandas(values="text")
        self.assertEqual(frame.to_dict("list"), {"name": ["Ann", "Bo"], "zip": ["01234", 7]})
        self.assertEqual(shown.to_dict("list"), {"name": ["Ann", "Bo"], "zip": ["01234", "7"]})

    def test_500000_rows_stay_within_the_readers_memory_and_threads_run_meanwhile(self):
        book = self.path("tall.xlsx")
        write_xlsx(book, [("Tall", ([f"r{r}", r, r * 0.5, "same text"] for r in range(500_000)))])
        # A fresh interpreter, so that its peak is its own and the reading's.
        probe = textwrap.dedent(f"""
            import resource, threading, orlanthe_quovaris as oq
            base = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
            rows = 0
            with oq.open({book!r}) as wb:
                for row in wb.sheets[0].rows():
                    rows += 1
                    assert len(row) == 4
            grew = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - base
            # While a conversion runs, another thread gets the interpreter.
            ticks = 0
            running = threading.Event()
            def count():
                global ticks
                running.wait()
                while running.is_set():
                    ticks += 1
            counter = threading.Thread(target=count)
            counter.start()
            running.set()
            oq.convert({book!r}, {self.dir!r})
            running.clear()
            counter.join()
            print(rows, grew, ticks)
        """)
        run = subprocess.run([sys.executable, "-c", probe], stdout=subprocess.PIPE, check=True, text=True)
        rows, grew_kb, ticks = map(int, run.stdout.split())
        self.assertEqual(rows, 500_000)
        self.assertLess(grew_kb, 60 * 1024, f"{grew_kb} KB above the interpreter's own")
        self.assertGreater(ticks, 1000)


if __name__ == "__main__":
    unittest.main(verbosity=2)
