"""Spreadsheet workbooks (.xlsx, .xlsm, .xlsb, .xls, .ods, .fods, .csv) as the
texts their cells display, and as YAML files.

convert(path, out_dir=None, mode="book", quote_typed=False)
    Converts one workbook into YAML files exactly as the command line
    orlanthe-quovaris-cli does, and returns the paths of the files written.

open(path)
    Opens a workbook for reading: its ``sheets`` give their names, used ranges
    and rows (lists of displayed texts), read a block at a time.

Both raise WorkbookError, a ValueError, with a one-line reason naming the file.

Examples::

    import orlanthe_quovaris as oq

    oq.convert("Sales.xlsx", out_dir="yaml", mode="sheet")

    import pandas
    with oq.open("Sales.xlsx") as book:
        rows = book.sheets[0].rows()
        header = next(rows)
        frame = pandas.DataFrame(rows, columns=header)

Every call that reads or writes a workbook releases the interpreter lock, so
threads convert side by side. For many workbooks on a Dask cluster, see the
module orlanthe_quovaris.dask (convert, read_dataframe, read_bag) and the
program orlanthe-quovaris-dask (module orlanthe_quovaris.cluster).
"""

import os as _os

from . import _engine
from ._engine import WorkbookError

__all__ = ["WorkbookError", "convert", "folder_lock", "open", "Workbook", "Sheet", "MODES"]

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

    def rows(self):
        """The rows of the used range, from row 1, each a list of the texts
        its cells display ("" for an empty cell).

        Read a block of rows at a time where the format allows it (.xlsx and
        .xlsm), so that a sheet of millions of rows is never held whole.
        A row has as many texts as the sheet's last column; read in blocks,
        as many as the rows read up to it reach (so the first rows of a
        sheet whose later rows reach further are shorter: pad them to
        last_column where all must be as long). Raises WorkbookError when
        the sheet's data is bad; the rows before stay given.
        """
        reader = self._book._handle().rows(self._index)
        for row in reader:
            yield row
        if self._range is None:
            self._range = (reader.last_row, reader.last_column)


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
