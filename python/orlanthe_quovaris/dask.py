"""Workbooks on a Dask cluster of your own, from Python.

convert(paths_or_folders, out_dir=None, mode="book", *, client=None, ...)
    Converts workbooks and folders of them into YAML files on the client's
    cluster exactly as one run of orlanthe-quovaris-cli does (its folder scan,
    output names and collision rules, the same files byte for byte), and
    returns a Result per workbook, in the order of the inputs.

read_bag(paths_or_folders, sheet=0, ...)
read_dataframe(paths_or_folders, sheet=0, ...)
    The rows of one sheet of many workbooks as a dask.bag of rows, or as one
    dask.dataframe under the sheets' header row, read a block of rows per
    partition.

Examples::

    from distributed import Client
    import orlanthe_quovaris.dask as oqd

    client = Client("tcp://127.0.0.1:8786")
    for result in oqd.convert(["/shared/reports"], "/shared/yaml", "sheet"):
        if result.error:
            print(result.error)

    frame = oqd.read_dataframe(["/shared/reports"], sheet="Data")
    frame.groupby("region").size().compute()

The workers need this package (the same version) and the workbooks and the
output folder under the same paths; relative paths are made absolute first.
The folder scan runs orlanthe-quovaris-cli on this machine.
"""

import os
import string
from typing import TYPE_CHECKING, Any, List, NamedTuple, Optional, Sequence, Union

from . import _batch, _engine, _fs
from ._batch import BatchError

if TYPE_CHECKING:
    import dask.bag
    import dask.dataframe

__all__ = ["BatchError", "Result", "Results", "convert", "read_bag", "read_dataframe"]

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

#: Rows a partition of read_bag and read_dataframe holds at most.
BLOCK_ROWS = 50_000


class Result(NamedTuple):
    """One workbook of a convert() call.

    path -- the workbook, as given or as the folder scan found it.
    files -- the YAML files written for it (all of them, also when some part
        of it failed).
    error -- None when it was converted; otherwise the command line's
        reason, one line per failure ("PATH: reason").
    """

    path: str
    files: List[str]
    error: Optional[str]


class Results(List[Result]):
    """The results of convert() in input order; ``folder_errors`` are the
    lines of folders that could not be read, whose workbooks are missing."""

    folder_errors: List[str]


def _client_or_default(client):
    if client is not None:
        return client
    from distributed import default_client

    return default_client()


def _cli():
    cli = _batch.find_cli()
    if not cli:
        raise BatchError(f"{_batch.CLI} is needed for the folder scan (in this package or on PATH)")
    return cli


def _scan(paths_or_folders, ext):
    if isinstance(paths_or_folders, (str, bytes, os.PathLike)):
        paths_or_folders = [paths_or_folders]
    inputs, lines = _batch.scan(_cli(), [_fs(p) for p in paths_or_folders], ext)
    return inputs, [os.fsdecode(text) for text, note in lines if not note]


def _check_workers(client):
    answers = client.run(_batch.import_probe(), on_error="return")
    for worker, answer in sorted(answers.items()):
        if answer is not None:
            reason = answer if isinstance(answer, str) else _batch.one_line(answer)
            raise BatchError(f"the worker {worker} cannot import orlanthe_quovaris ({reason})")


def convert(
    paths_or_folders: Union[_Path, Sequence[_Path]],
    out_dir: Optional[_Path] = None,
    mode: str = "book",
    *,
    client: Any = None,
    ext: str = "xl*;ods;fods",
    quote_typed: bool = False,
    no_worker_timeout: float = 30.0,
    header_row: int = 1,
    skip_rows: int = 0,
    sheets: Union[None, str, Sequence[Union[str, int]]] = None,
    empty: str = "keep",
    skip_blank_rows: bool = False,
    format: str = "yaml",
    skip_hidden: bool = False,
    fill_merged: bool = False,
    values: str = "text",
) -> Results:
    """Converts workbooks, and the workbooks found in folders, on the cluster
    of ``client`` (the default client when None), as the command line's
    ``orlanthe-quovaris-cli --mode MODE [--out OUT_DIR] --ext EXT PATHS``.

    Returns a Result per workbook in the order of the inputs (a folder's
    workbooks in the scan's order); a workbook that fails does not stop the
    others. A workbook whose output would be a file another workbook of the
    call writes, or the workbook itself, is not converted and its error says
    why: nothing is overwritten that this call wrote. Small workbooks are
    converted many to a task. Another run writing into an output folder
    (a command line, a window) is waited for, and waits for this call.

    Raises ValueError for a wrong mode or ext, FileNotFoundError,
    NotADirectoryError or PermissionError for an ``out_dir`` that cannot take
    files, BatchError when no worker can do the work (a worker that cannot
    import this package, none alive for ``no_worker_timeout`` seconds) or
    the command line for the scan is missing.

    header_row, skip_rows, sheets, empty, skip_blank_rows, format,
    skip_hidden, fill_merged and values are those of
    orlanthe_quovaris.convert(), for every workbook.
    """
    from . import _check_mode, _check_out_dir, _hold_folders, conversion_options

    _check_mode(mode)
    options = conversion_options(header_row, skip_rows, sheets, empty, skip_blank_rows, format, skip_hidden, fill_merged,
                                 values)
    if not ext:
        raise ValueError("ext needs an extension, such as xlsx or xl*")
    if out_dir is not None:
        _check_out_dir(out_dir)
    client = _client_or_default(client)
    inputs, folder_errors = _scan(paths_or_folders, ext)
    plan = _batch.Plan(_engine, inputs, None if out_dir is None else _fs(out_dir), format)
    results = Results()
    results.folder_errors = folder_errors
    if not len(plan):
        return results
    _check_workers(client)
    run = _batch.Run(client, plan, mode, quote_typed, True, no_worker_timeout, options)

    def each(index, outcome):
        path = plan.shown(index, os.fsdecode(plan.items[index][0]))
        results.append(Result(path, outcome.files, "\n".join(outcome.errors) or None))

    # This process holds the output folders for the call (other runs into them
    # wait), and the workers, told so, convert into them side by side.
    holds = _hold_folders([os.path.dirname(item[1]) or b"." for item in plan.items])
    try:
        run.execute(each)
    finally:
        for hold in holds:
            hold.release()
    return results


# Reading rows.


def _column_letters(number):
    s = ""
    while number:
        number, r = divmod(number - 1, 26)
        s = string.ascii_uppercase[r] + s
    return s


def _keys(header):
    """Column names as the YAML files' keys are: an empty header cell named
    by its column letters, a repeated one numbered from _2."""
    names, seen = [], set()
    for i, text in enumerate(header, 1):
        name = text or _column_letters(i)
        base, n = name, 1
        while name in seen:
            n += 1
            name = f"{base}_{n}"
        seen.add(name)
        names.append(name)
    return names


def _sheet_index(book, sheet):
    if isinstance(sheet, int):
        if not 0 <= sheet < len(book.sheets):
            raise IndexError(f"{book.path}: no sheet {sheet} (it has {len(book.sheets)})")
        return sheet
    for i, s in enumerate(book.sheets):
        if s.name == sheet:
            return i
    raise KeyError(f"{book.path}: no sheet named {sheet!r}")


def _facts(path, sheet):
    """On a worker: (sheet index, last row, last column, header row)."""
    from . import open as open_book

    with open_book(path) as book:
        index = _sheet_index(book, sheet)
        rows = book.sheets[index].rows()
        header = next(rows, [])
        rows.close()
        s = book.sheets[index]
        return index, s.last_row, s.last_column, header


def _read_rows(path, index, first, last, width):
    """On a worker: rows first to last (from 1) of a sheet, each padded to
    width; the rows before are read and let go, never kept."""
    from . import open as open_book

    out = []
    with open_book(path) as book:
        for number, row in enumerate(book.sheets[index].rows(), 1):
            if number > last:
                break
            if number >= first:
                out.append(row + [""] * (width - len(row)) if len(row) < width else row)
    return out


def _blocks(paths_or_folders, sheet, ext, block_rows, skip_header):
    import dask

    inputs, folder_errors = _scan(paths_or_folders, ext)
    if folder_errors:
        raise OSError(folder_errors[0])
    books = [os.path.abspath(os.fsdecode(p)) for p in inputs]
    facts = dask.compute(*[dask.delayed(_facts, pure=False)(p, sheet) for p in books]) if books else []
    blocks = []
    for path, (index, last_row, last_column, header) in zip(books, facts):
        first = 2 if skip_header else 1
        for start in range(first, last_row + 1, block_rows):
            blocks.append((path, index, start, min(last_row, start + block_rows - 1), last_column))
    return books, facts, blocks


def read_bag(
    paths_or_folders: Union[_Path, Sequence[_Path]],
    sheet: Union[int, str] = 0,
    *,
    ext: str = "xl*;ods;fods",
    block_rows: int = BLOCK_ROWS,
) -> "dask.bag.Bag":
    """The rows of ``sheet`` (its index, or its name) of every workbook of
    ``paths_or_folders`` (folders scanned as by the command line), as a
    dask.bag of lists of displayed texts, in workbook and row order; each row
    has as many texts as its sheet's used range has columns.

    The sheets' used ranges are read once when the bag is made; then each
    partition holds at most ``block_rows`` rows. An .xlsx or .xlsm sheet is
    read a block at a time, so no worker holds it whole; the rows before a
    partition's first are read again and let go, so a sheet costs more
    reading the more partitions it has. A workbook that cannot be read
    raises WorkbookError when the bag is made or computed.
    """
    import dask.bag

    if block_rows < 1:
        raise ValueError("block_rows needs a number of 1 or more")
    _, _, blocks = _blocks(paths_or_folders, sheet, ext, block_rows, False)
    parts = [dask.delayed(_read_rows, pure=True)(*block) for block in blocks]
    return dask.bag.from_delayed(parts) if parts else dask.bag.from_sequence([], npartitions=1)


def _frame(columns, path, index, first, last, width):
    import pandas

    rows = _read_rows(path, index, first, last, width)
    return pandas.DataFrame(rows, columns=columns, dtype=object)


def read_dataframe(
    paths_or_folders: Union[_Path, Sequence[_Path]],
    sheet: Union[int, str] = 0,
    *,
    ext: str = "xl*;ods;fods",
    block_rows: int = BLOCK_ROWS,
) -> "dask.dataframe.DataFrame":
    """One dask.dataframe of ``sheet`` (its index, or its name) of every
    workbook of ``paths_or_folders``: the first row of each sheet is its
    header (the columns are named as the YAML files' keys are), the rows
    below are the data, the displayed texts as str. Every sheet must have the
    same header; a workbook whose header differs raises ValueError naming
    it. Partitions as read_bag's.
    """
    import dask
    import dask.dataframe
    import pandas

    if block_rows < 1:
        raise ValueError("block_rows needs a number of 1 or more")
    books, facts, blocks = _blocks(paths_or_folders, sheet, ext, block_rows, True)
    if not books:
        raise ValueError("no workbook found")
    columns: Optional[List[str]] = None
    for path, (_, _, last_column, header) in zip(books, facts):
        keys = _keys(header + [""] * (last_column - len(header)))
        if columns is None:
            columns = keys
        elif keys != columns:
            raise ValueError(f"{path}: its header {keys} is not the first workbook's {columns}")
    meta = pandas.DataFrame({c: pandas.Series([], dtype=object) for c in columns})
    if not blocks:
        return dask.dataframe.from_pandas(meta, npartitions=1)
    parts = [dask.delayed(_frame, pure=True)(columns, *block) for block in blocks]
    return dask.dataframe.from_delayed(parts, meta=meta, verify_meta=False)
