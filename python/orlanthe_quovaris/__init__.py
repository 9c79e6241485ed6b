"""Spreadsheet workbooks (.xlsx, .xlsm, .xlsb, .xls, .ods, .fods, .csv) as typed
values and DataFrames, as the texts their cells display, and as YAML files.

open(source, name=None)
    Opens a workbook for reading: ``book["Orders"]``, ``book[0]``,
    ``book.sheet_names`` and ``for sheet in book`` give its sheets, each with
    its name, used range and:

    to_pandas(header=0, values="typed", usecols=None, skip_rows=0, nrows=None, dtype=None)
        A pandas DataFrame built column by column from the cells' values:
        int64, float64, bool and datetime64[ns] columns where the values
        allow, object columns for texts and mixed ones.
    rows(values="typed")
        The rows as lists of values: None, int, float, str, bool,
        datetime.datetime, datetime.date, datetime.time, datetime.timedelta
        or CellError. A number under a date or time format is a date, a
        date-time, a time or (for [h]-style formats) a timedelta.
    rows() or rows(values="text")
        The texts the cells display, exactly as the spreadsheet program
        shows them ("12.5%", "1,234.50", "3/14/2024"): what no other reader
        gives. rows(values="both") gives (text, value) pairs.

convert(source, out_dir=None, mode="book", quote_typed=False, name=None,
        header_row=1, skip_rows=0, sheets=None, empty="keep",
        skip_blank_rows=False, format="yaml")
    Converts one workbook into YAML (or JSON) files exactly as the command
    line orlanthe-quovaris-cli does, and returns the paths of the files written.

The source is a path (str, bytes, os.PathLike), the workbook's bytes (bytes,
bytearray, memoryview) or a binary file object (an open file, io.BytesIO, what
a web framework or fsspec hands over), read from its current position. Bytes
and file objects are read in memory, never through a file; ``name`` is the
file name they go by (the output's base name, the name in messages, and its
extension tells a .csv table, whose content alone cannot).

Content that cannot be read raises WorkbookError, a ValueError, with a
one-line reason naming the file; a missing path FileNotFoundError, a folder
IsADirectoryError, an unreadable file PermissionError, as Python's own open().

Examples::

    import orlanthe_quovaris as oq

    with oq.open("Sales.xlsx") as book:
        frame = book.sheets[0].to_pandas()          # typed columns
        for row in book.sheets[0].rows(values="typed"):
            ...                                     # [str, int, datetime.date, ...]
        for row in book.sheets[0].rows():
            ...                                     # ["Total", "1,234.50", "3/14/2024"]

    oq.convert("Sales.xlsx", out_dir="yaml", mode="sheet")
    oq.convert(response.content, out_dir="yaml", name="Sales.xlsx")

Dates in the 1900 date system count from 1 January 1900 (day 1) as the
spreadsheet programs do; day 60, the 29 February 1900 those programs show
though it never was, has no date and is given as the number 60. An error
cell's value is a CellError carrying its code ("#DIV/0!").

Every call that reads or writes a workbook releases the interpreter lock, so
threads convert side by side. For many workbooks on a Dask cluster, see the
module orlanthe_quovaris.dask (convert, read_dataframe, read_bag) and the
program orlanthe-quovaris-dask (module orlanthe_quovaris.cluster).
"""

import os as _os

from . import _engine
from ._engine import WorkbookError

__all__ = ["WorkbookError", "CellError", "convert", "conversion_options", "folder_lock", "open", "Workbook", "Sheet",
           "MODES", "EMPTY_VALUES", "FORMATS"]

class CellError:
    """The value of an error cell in typed values: ``code`` is the error as the
    cell shows it ("#DIV/0!", "#N/A", "#VALUE!"). Not a str, so that an error
    is never taken for a text; equal to any CellError of the same code."""

    __slots__ = ("code",)

    def __init__(self, code):
        self.code = code

    def __eq__(self, other):
        if not isinstance(other, CellError):
            return NotImplemented
        return self.code == other.code

    def __hash__(self):
        return hash((CellError, self.code))

    def __repr__(self):
        return f"CellError({self.code!r})"

    def __str__(self):
        return self.code


_engine.set_cell_error_class(CellError)

#: The conversion modes, as the command line names them.
MODES = ("book", "sheet", "row", "column")


def _fs(path):
    return _os.fsencode(_os.fspath(path))


def _text(raw):
    return _os.fsdecode(raw)


# --- Where a workbook comes from: a path, its bytes, or a file object ----------


def _is_content(data):
    """Bytes are a path only where they could be one, as os.fsencode() gives
    it: at most 4096 bytes (the longest path the system takes) without a
    control character (a NUL cannot be in a path, a line break hardly is),
    not starting as an XML document or with a byte-order mark. Every workbook
    file, a flat XML one written on one line, and a text table of more than
    one line are content by that rule."""
    import re

    return (len(data) > 4096 or data.startswith((b"<", b"\xef\xbb\xbf", b"\xff\xfe", b"\xfe\xff"))
            or re.search(rb"[\x00-\x1f\x7f]", data) is not None)


def _source(source, name):
    """(path, None, name) for a path; (None, bytes-like, name) for content
    held in memory, with the name a file object carries where none is given."""
    if isinstance(source, str) or isinstance(source, _os.PathLike):
        return source, None, name
    if isinstance(source, bytes):
        return (source, None, name) if not _is_content(source) else (None, source, name)
    if isinstance(source, (bytearray, memoryview)):
        data = source
        if isinstance(data, memoryview) and not data.c_contiguous:
            data = data.tobytes()
        return None, data, name
    read = getattr(source, "read", None)
    if callable(read):
        import io

        text_mode = "the file object is open in text mode; open the workbook in binary mode ('rb')"
        # Asked before reading: a text file would decode a workbook's bytes and fail on them.
        if isinstance(source, io.TextIOBase):
            raise TypeError(text_mode)
        data = read()
        if isinstance(data, str):
            raise TypeError(text_mode)
        if data is None:
            raise TypeError("the file object gave no bytes (a non-blocking stream without data?)")
        try:
            data = memoryview(data)
        except TypeError:
            raise TypeError(f"the file object's read() gave {type(data).__name__}, not bytes") from None
        if name is None:
            carried = getattr(source, "name", None)
            if isinstance(carried, (str, bytes)):
                name = carried
        return None, data if data.c_contiguous else data.tobytes(), name
    raise TypeError(
        "expected a path (str, bytes, os.PathLike), the workbook's bytes (bytes, bytearray, memoryview) "
        f"or a binary file object, not {type(source).__name__}"
    )


def _check_readable(path):
    """Raises what Python's own open() raises for a path that is missing, a
    folder or unreadable (errno and filename set), rather than the engine's
    WorkbookError, which is for content."""
    import stat

    info = _os.stat(path)
    if stat.S_ISDIR(info.st_mode):
        import errno

        raise IsADirectoryError(errno.EISDIR, _os.strerror(errno.EISDIR), path)
    if stat.S_ISREG(info.st_mode):
        # Only a regular file: opening a pipe would wait for a writer, and the
        # engine refuses anything else with its reason.
        _os.close(_os.open(path, _os.O_RDONLY | getattr(_os, "O_CLOEXEC", 0)))


def _check_out_dir(out_dir):
    problem = _engine.output_folder_problem(_fs(out_dir))
    if problem is None:
        return
    kinds = {
        "No such file or directory": FileNotFoundError,
        "Not a directory": NotADirectoryError,
        "Permission denied": PermissionError,
    }
    raise kinds.get(problem, OSError)(f"{_os.fspath(out_dir)}: {problem}")


def _check_mode(mode):
    if mode not in MODES:
        raise ValueError(f"unknown mode {mode!r} (book, sheet, row or column)")


#: The words of convert()'s ``empty`` and ``format``.
EMPTY_VALUES = ("keep", "omit", "null")
FORMATS = ("yaml", "json", "jsonl")


def _row_count(name, value, least):
    if isinstance(value, bool) or not isinstance(value, int) or value < least:
        raise ValueError(f"{name} must be a whole number of {least} or more, not {value!r}")
    return value


def conversion_options(header_row=1, skip_rows=0, sheets=None, empty="keep", skip_blank_rows=False, format="yaml",
                       skip_hidden=False, fill_merged=False, values="text"):
    """The conversion options of convert() checked and in the engine's terms,
    a dict of keyword arguments for it; raises ValueError for a wrong one.
    sheets -- None (every worksheet), a str of ";"-separated entries
    ("Sales*;3"), or a list of names, wildcards and positions (int from 1)."""
    _row_count("header_row", header_row, 0)
    _row_count("skip_rows", skip_rows, 0)
    if sheets is not None:
        if isinstance(sheets, str):
            entries = [e for e in sheets.split(";") if e]
        else:
            entries = []
            for entry in sheets:
                if isinstance(entry, int) and not isinstance(entry, bool):
                    entry = str(_row_count("a position in sheets", entry, 1))
                elif not isinstance(entry, str):
                    raise ValueError(f"sheets holds {entry!r}: a name, a wildcard or a position from 1")
                if entry:
                    entries.append(entry)
        if not entries:
            raise ValueError("sheets names no worksheet")
        sheets = entries
    if empty not in EMPTY_VALUES:
        raise ValueError(f"unknown empty {empty!r} (keep, omit or null)")
    if format not in FORMATS:
        raise ValueError(f"unknown format {format!r} (yaml, json or jsonl)")
    if values not in ("text", "typed"):
        raise ValueError(f"unknown values {values!r} (text or typed)")
    return {
        "header_row": header_row,
        "skip_rows": skip_rows,
        "sheets": sheets,
        "empty": empty,
        "skip_blank_rows": bool(skip_blank_rows),
        "format": format,
        "skip_hidden": bool(skip_hidden),
        "fill_merged": bool(fill_merged),
        "values": values,
    }


def _run(planned, mode, quote_typed, wait=True, lock=True, data=None, options=None):
    """Converts one planned workbook: (files written, error lines). lock=False:
    the caller holds the output folder for the whole run (see _hold_folders).
    data: the workbook's bytes, which its planned input then only names.
    options: conversion_options()."""
    written, errors = _engine.convert_planned(
        *planned, mode, bool(quote_typed), bool(wait), bool(lock), data, **(options or {})
    )
    return [_text(p) for p in written], [_text(e) for e in errors]


def _hold_folders(folders, waiting=None, stopped=lambda: False):
    """Holds the output folders (bytes) for a run of this process: in one
    order, so that two runs holding several never wait for each other in a
    circle. waiting(folder) is called once for each folder another run holds
    while this one waits for it. Returns the holds (release() each when done),
    or None once stopped() while waiting, with none held."""
    import time

    holds = []
    for folder in sorted(set(folders)):
        told = False
        while (hold := _engine.lock_folder(folder)) is None:
            if stopped():
                for held in holds:
                    held.release()
                return None
            if waiting is not None and not told:
                waiting(folder)
                told = True
            time.sleep(0.05)
        holds.append(hold)
    return holds


class folder_lock:
    """Holds an output folder for a run of this process: ``with
    oq.folder_lock(out_dir): ...``. Other runs into the folder (command lines,
    windows, other processes' convert()) wait meanwhile; the holder's own tasks,
    also in other processes such as the workers of a cluster, call convert()
    with lock=False and convert side by side. wait=False raises BlockingIOError
    when another run holds the folder rather than wait for it."""

    def __init__(self, folder, wait=True):
        self._folder, self._wait, self._holds = folder, wait, []

    def __enter__(self):
        if self._wait:
            self._holds = _hold_folders([_fs(self._folder)])
            return self
        hold = _engine.lock_folder(_fs(self._folder))
        if hold is None:
            raise BlockingIOError(f"another run is writing into {_os.fspath(self._folder)}")
        self._holds = [hold]
        return self

    def __exit__(self, *exc):
        for hold in self._holds:
            hold.release()
        self._holds = []
        return False


def convert(
    source,
    out_dir=None,
    mode="book",
    quote_typed=False,
    wait=True,
    lock=True,
    *,
    name=None,
    header_row=1,
    skip_rows=0,
    sheets=None,
    empty="keep",
    skip_blank_rows=False,
    format="yaml",
    skip_hidden=False,
    fill_merged=False,
    values="text",
):
    """Converts a workbook into YAML (or JSON) files; returns their paths.

    The files are those of ``orlanthe-quovaris-cli --mode MODE [--out OUT_DIR]
    PATH``, byte for byte: NAME.yml (book mode) or NAME_1.yml, NAME_2.yml, ...
    (sheet, row and column modes) in ``out_dir``, or beside the workbook when
    it is None. A file is complete under its name or not there at all.

    source -- a path (str, bytes, os.PathLike); the workbook's bytes (bytes
        that cannot be a path, as every workbook's cannot: see open(),
        bytearray, memoryview); or a binary file object, read from its current
        position.
    name -- for bytes and file objects: the file name the workbook goes by
        ("Sales.xlsx"), after which its output is named (beside it when
        out_dir is None) and which its failures name; its extension tells a
        .csv table. A file object's own ``name`` serves where it has one.
    out_dir -- str, bytes or os.PathLike.
    mode -- "book", "sheet", "row" or "column".
    quote_typed -- also double-quote every key and value that a YAML 1.1 or
        1.2 reader would take for a number, boolean, null or date, so that
        every reader gives back the displayed texts (--quote-typed).
    wait -- while another run (a command line, a window, another process)
        writes into the output folder, wait for it; False: refuse at once,
        raising WorkbookError "... another run is writing into DIR".
    lock -- False: the caller holds the output folder for its run
        (folder_lock, maybe in another process), so that its tasks convert
        side by side rather than one at a time.
    header_row -- the row giving the keys (--header-row); rows above it are
        left out. 0: no header row, the keys are the column letters.
    skip_rows -- data rows left out under the header row (--skip-rows).
    sheets -- only these worksheets (--sheets), in workbook order: a str
        "Sales*;3" or a list of names, wildcards (* and ?) and positions
        from 1. An entry that matches none is a failure naming it.
    empty -- an empty cell: "keep" (the key with nothing after it), "omit"
        (no key) or "null" (~, or JSON null) (--empty).
    skip_blank_rows -- leave out the items whose every value is empty;
        otherwise they are written (--skip-blank-rows).
    format -- "yaml", "json" (NAME.json, an array of objects a file) or
        "jsonl" (NAME.jsonl, an object a line) (--format).
    skip_hidden -- leave out hidden worksheets, rows and columns; the first
        row gives the keys even when hidden (--skip-hidden).
    fill_merged -- every cell of a merged area shows its top-left cell's
        text (--fill-merged).
    values -- "text": the texts the cells display; "typed": each value as
        a scalar of its type (numbers, true/false, ISO 8601 dates and
        times, null for an empty cell) (--values).

    Raises WorkbookError (a ValueError) with the command line's reason, one
    line per failure, when the workbook cannot be opened or any part of it
    cannot be converted or written; its ``files`` are the files written all
    the same. Raises FileNotFoundError, IsADirectoryError or PermissionError
    for a path that cannot be read as Python's open() does, FileNotFoundError,
    NotADirectoryError or PermissionError for an ``out_dir`` that cannot take
    files, ValueError for a wrong mode or option, TypeError for bytes or a
    file object without a name.
    """
    _check_mode(mode)
    options = conversion_options(header_row, skip_rows, sheets, empty, skip_blank_rows, format, skip_hidden,
                                 fill_merged, values)
    path, data, name = _source(source, name)
    if data is not None and name is None:
        raise TypeError("convert() of bytes or a file object needs name=, the file name its output is named after")
    if path is not None:
        _check_readable(path)
    if out_dir is not None:
        _check_out_dir(out_dir)
    (planned,) = _engine.plan([_fs(path if data is None else name)], None if out_dir is None else _fs(out_dir), format)
    files, errors = _run(planned, mode, quote_typed, wait, lock, data, options)
    if errors:
        error = WorkbookError("\n".join(errors))
        error.files = files
        raise error
    return files


class Sheet:
    """One worksheet of an open workbook.

    name -- the sheet's name, as its tab shows it.
    hidden -- True when the workbook hides the sheet.
    last_row, last_column -- the used range (from 1; 0 for an empty sheet):
        the last row and column holding a cell, a value or formatting alone.
        Asking reads the sheet once unless rows() has already been read to
        its end.
    """

    def __init__(self, book, index):
        self._book = book
        self._index = index
        self.name = book._handle().sheet_name(index)
        self.hidden = book._handle().sheet_hidden(index)
        self._range = None

    def __repr__(self):
        return f"<orlanthe_quovaris.Sheet {self.name!r}>"

    def _used_range(self):
        if self._range is None:
            self._range = self._book._handle().used_range(self._index)
        return self._range

    @property
    def last_row(self):
        """The used range's last row (from 1; 0 for an empty sheet)."""
        return self._used_range()[0]

    @property
    def last_column(self):
        """The used range's last column (from 1; 0 for an empty sheet)."""
        return self._used_range()[1]

    def rows(self, values="text"):
        """The rows of the used range, from row 1, each a list with a value
        per cell.

        values -- "text": the texts the cells display ("" for an empty
            cell), as the spreadsheet program shows them. "typed": the values
            themselves: None (empty), int (a whole number under 2**53 under a
            format that is no date or time), float, str, bool,
            datetime.date, datetime.datetime, datetime.time,
            datetime.timedelta (under [h]-style elapsed formats) or
            CellError. A date format over a serial with a time of day gives a
            datetime, a time format over a serial of a day or more too, so
            that nothing is lost; a serial no date can show (negative, from
            the year 10000 on, the 1900 system's day 60) stays a number.
            Text tables (.csv, .txt) give texts. "both": (text, value) pairs.

        Read a block of rows at a time where the format allows it (.xlsx and
        .xlsm), so that a sheet of millions of rows is never held whole.
        A row has as many values as the sheet's last column; read in blocks,
        as many as the rows read up to it reach (so the first rows of a
        sheet whose later rows reach further are shorter: pad them to
        last_column where all must be as long). Raises WorkbookError when
        the sheet's data is bad; the rows before stay given.
        """
        reader = self._book._handle().rows(self._index, values)
        return self._rows(reader)

    def _rows(self, reader):
        for row in reader:
            yield row
        if self._range is None:
            self._range = (reader.last_row, reader.last_column)

    def to_pandas(self, header=0, values="typed", usecols=None, skip_rows=0, nrows=None, dtype=None):
        """The sheet as a pandas DataFrame, built column by column from the
        cells without a Python list per row.

        header -- the row (counted from 0 after the skipped ones) whose texts
            name the columns; the rows above it are left out. Empty and
            repeated names are made unique as the YAML output's keys are:
            an empty one becomes the column's letters ("C"), a repeated one
            gets "_2", "_3". None: no header row, columns named A, B, C...
            Columns beyond the header row are named by their letters.
        values -- "typed": int64, float64 (NaN for empty cells), bool,
            datetime64[ns] (NaT for empty cells) and timedelta64[ns] columns
            where every value of the column allows it; other columns hold the
            objects rows(values="typed") gives. An all-empty column is
            float64 NaN. "text": the displayed texts, as str objects.
        usecols -- None for all columns, or the columns to keep: a list of
            positions (from 0) or of names, or a str of letters and ranges
            of them ("A:C,F").
        skip_rows -- rows left out before the header row.
        nrows -- at most this many data rows.
        dtype -- passed to DataFrame.astype for the columns built.

        An empty sheet gives an empty DataFrame. Needs pandas and numpy.
        """
        import pandas

        if header is not None and (not isinstance(header, int) or isinstance(header, bool) or header < 0):
            raise ValueError(f"header must be a row number of 0 or more, or None, not {header!r}")
        if not isinstance(skip_rows, int) or skip_rows < 0:
            raise ValueError(f"skip_rows must be 0 or more, not {skip_rows!r}")
        if nrows is not None and (not isinstance(nrows, int) or nrows < 0):
            raise ValueError(f"nrows must be 0 or more, or None, not {nrows!r}")
        positions, names = _columns_of(usecols)
        handle = self._book._handle()
        columns, arrays = handle.frame(
            self._index,
            -1 if header is None else header,
            skip_rows,
            -1 if nrows is None else nrows,
            positions,
            names,
            values,
        )
        if not columns:
            frame = pandas.DataFrame()
        else:
            frame = pandas.DataFrame(dict(zip(columns, arrays)), columns=columns, copy=False)
        if dtype is not None:
            frame = frame.astype(dtype)
        return frame


def _letters_to_position(letters):
    n = 0
    for ch in letters.strip().upper():
        if not "A" <= ch <= "Z":
            raise ValueError(f"usecols: {letters!r} is no column")
        n = n * 26 + ord(ch) - ord("A") + 1
    if n == 0:
        raise ValueError(f"usecols: {letters!r} is no column")
    return n - 1


def _columns_of(usecols):
    """(positions, names) the engine keeps; (None, None) for all columns."""
    if usecols is None:
        return None, None
    if isinstance(usecols, str):
        positions = []
        for part in usecols.split(","):
            first, _, last = part.partition(":")
            a = _letters_to_position(first)
            b = _letters_to_position(last) if last else a
            positions.extend(range(min(a, b), max(a, b) + 1))
        return positions, None
    positions, names = [], []
    for item in usecols:
        if isinstance(item, str):
            names.append(item)
        elif isinstance(item, int) and not isinstance(item, bool):
            positions.append(item)
        else:
            raise ValueError(f"usecols: {item!r} is neither a column name nor a position")
    return positions, names


class Workbook:
    """An open workbook: ``sheets`` in workbook order (hidden ones included;
    charts, dialogs and macro sheets left out), also as ``book[name]``,
    ``book[index]`` (negative from the end), ``for sheet in book`` and
    ``len(book)``. A context manager: leaving the ``with`` block closes it;
    so does close().

    path -- the path it was opened from; None for bytes or a file object.
    name -- the name it goes by: the path, or the name given with the bytes.
    """

    def __init__(self, source, name=None):
        path, data, name = _source(source, name)
        if data is None:
            _check_readable(path)
            self.path = _os.fspath(path)
            self.name = self.path
            self._open = _engine.OpenBook(_fs(path))
        else:
            self.path = None
            self.name = "<bytes>" if name is None else _os.fspath(name)
            self._open = _engine.OpenBook.from_bytes(data, _fs(self.name))
        self.sheets = [Sheet(self, i) for i in range(self._open.sheet_count())]

    @property
    def sheet_names(self):
        """The sheets' names, in workbook order."""
        return [sheet.name for sheet in self.sheets]

    def __len__(self):
        return len(self.sheets)

    def __iter__(self):
        return iter(self.sheets)

    def __contains__(self, name):
        return any(sheet.name == name for sheet in self.sheets)

    def __getitem__(self, key):
        """The sheet of that name (KeyError when none has it) or at that
        index (IndexError out of range; negative from the end)."""
        if isinstance(key, str):
            for sheet in self.sheets:
                if sheet.name == key:
                    return sheet
            raise KeyError(key)
        if isinstance(key, bool) or not hasattr(key, "__index__"):
            raise TypeError(f"sheets are found by name (str) or index (int), not {type(key).__name__}")
        try:
            return self.sheets[key]
        except IndexError:
            raise IndexError(f"sheet index {key} out of range ({len(self.sheets)} sheets)") from None

    def _handle(self):
        if self._open is None:
            raise ValueError("the workbook is closed")
        return self._open

    def close(self):
        """Lets go of the file; the sheets cannot be read afterwards."""
        if self._open is not None:
            self._open.close()
            self._open = None

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()
        return False

    def __repr__(self):
        state = "closed " if self._open is None else ""
        return f"<{state}orlanthe_quovaris.Workbook {self.name!r}>"


def open(source, name=None):  # noqa: A001 - the module's own verb, as in tarfile.open
    """Opens a workbook for reading.

    source -- a path (str, bytes, os.PathLike); the workbook's bytes
        (bytearray, memoryview, and bytes that cannot be a path: longer than
        4096 bytes, or holding a control character such as a NUL or a line
        break, or beginning with "<" or a byte-order mark, as every workbook
        file does; a one-line text table shorter than that is taken for a
        path, so hand it over as io.BytesIO or bytearray); or a binary file
        object, read from its current position to its end.
    name -- for bytes and file objects: the file name messages give, whose
        extension tells a .csv table; a file object's own ``name`` serves
        where it has one, else "<bytes>".

    The reader is chosen by the content, and the extension settles what the
    content leaves open. Raises WorkbookError (a ValueError) with a one-line
    reason naming the file; FileNotFoundError, IsADirectoryError or
    PermissionError for a path that cannot be read, as Python's open() does;
    TypeError for a text-mode file or any other kind of source.
    """
    return Workbook(source, name)
