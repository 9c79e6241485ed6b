"""Spreadsheet workbooks (.xlsx, .xlsm, .xlsb, .xls, .ods, .fods, .csv) as typed
values and DataFrames, as the texts their cells display, and as YAML files.

open(path)
    Opens a workbook for reading. Each of its ``sheets`` gives:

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

convert(path, out_dir=None, mode="book", quote_typed=False)
    Converts one workbook into YAML files exactly as the command line
    orlanthe-quovaris-cli does, and returns the paths of the files written.

Both raise WorkbookError, a ValueError, with a one-line reason naming the file.

Examples::

    import orlanthe_quovaris as oq

    with oq.open("Sales.xlsx") as book:
        frame = book.sheets[0].to_pandas()          # typed columns
        for row in book.sheets[0].rows(values="typed"):
            ...                                     # [str, int, datetime.date, ...]
        for row in book.sheets[0].rows():
            ...                                     # ["Total", "1,234.50", "3/14/2024"]

    oq.convert("Sales.xlsx", out_dir="yaml", mode="sheet")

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

__all__ = ["WorkbookError", "CellError", "convert", "folder_lock", "open", "Workbook", "Sheet", "MODES"]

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


def _run(planned, mode, quote_typed, wait=True, lock=True):
    """Converts one planned workbook: (files written, error lines). lock=False:
    the caller holds the output folder for the whole run (see _hold_folders)."""
    written, errors = _engine.convert_planned(*planned, mode, bool(quote_typed), bool(wait), bool(lock))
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


def convert(path, out_dir=None, mode="book", quote_typed=False, wait=True, lock=True):
    """Converts the workbook at ``path`` into YAML files; returns their paths.

    The files are those of ``orlanthe-quovaris-cli --mode MODE [--out OUT_DIR]
    PATH``, byte for byte: NAME.yml (book mode) or NAME_1.yml, NAME_2.yml, ...
    (sheet, row and column modes) in ``out_dir``, or beside the workbook when
    it is None. A file is complete under its name or not there at all.

    path, out_dir -- str, bytes or os.PathLike.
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

    Raises WorkbookError (a ValueError) with the command line's reason, one
    line per failure, when the workbook cannot be opened or any part of it
    cannot be converted or written; its ``files`` are the files written all
    the same. Raises FileNotFoundError, NotADirectoryError or PermissionError
    for an ``out_dir`` that cannot take files, ValueError for a wrong mode.
    """
    _check_mode(mode)
    if out_dir is not None:
        _check_out_dir(out_dir)
    (planned,) = _engine.plan([_fs(path)], None if out_dir is None else _fs(out_dir))
    files, errors = _run(planned, mode, quote_typed, wait, lock)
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
    charts, dialogs and macro sheets left out). A context manager: leaving
    the ``with`` block closes it; so does close()."""

    def __init__(self, path):
        self.path = _os.fspath(path)
        self._open = _engine.OpenBook(_fs(path))
        self.sheets = [Sheet(self, i) for i in range(self._open.sheet_count())]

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
        return f"<{state}orlanthe_quovaris.Workbook {self.path!r}>"


def open(path):  # noqa: A001 - the module's own verb, as in tarfile.open
    """Opens the workbook at ``path`` (str, bytes or os.PathLike) for reading.

    The reader is chosen by the extension and then by the file's signature.
    Raises WorkbookError (a ValueError) with a one-line reason naming the file.
    """
    return Workbook(path)
