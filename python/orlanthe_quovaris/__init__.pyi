import datetime
import os
from typing import Any, Iterator, List, Literal, Optional, Sequence, Tuple, Union, overload

from ._engine import WorkbookError as WorkbookError

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

MODES: Tuple[str, str, str, str]

class CellError:
    code: str
    def __init__(self, code: str) -> None: ...
    def __eq__(self, other: object) -> bool: ...
    def __hash__(self) -> int: ...

Value = Union[
    None, int, float, str, bool, datetime.datetime, datetime.date, datetime.time, datetime.timedelta, CellError
]

def convert(
    path: _Path,
    out_dir: Optional[_Path] = ...,
    mode: str = ...,
    quote_typed: bool = ...,
    wait: bool = ...,
    lock: bool = ...,
) -> List[str]: ...

class folder_lock:
    def __init__(self, folder: _Path, wait: bool = ...) -> None: ...
    def __enter__(self) -> "folder_lock": ...
    def __exit__(self, *exc: object) -> bool: ...

class Sheet:
    name: str
    hidden: bool
    @property
    def last_row(self) -> int: ...
    @property
    def last_column(self) -> int: ...
    @overload
    def rows(self, values: Literal["text"] = ...) -> Iterator[List[str]]: ...
    @overload
    def rows(self, values: Literal["typed"]) -> Iterator[List[Value]]: ...
    @overload
    def rows(self, values: Literal["both"]) -> Iterator[List[Tuple[str, Value]]]: ...
    def to_pandas(
        self,
        header: Optional[int] = ...,
        values: Literal["typed", "text"] = ...,
        usecols: Union[None, str, Sequence[Union[int, str]]] = ...,
        skip_rows: int = ...,
        nrows: Optional[int] = ...,
        dtype: Any = ...,
    ) -> Any: ...

class Workbook:
    path: Union[str, bytes]
    sheets: List[Sheet]
    def close(self) -> None: ...
    def __enter__(self) -> "Workbook": ...
    def __exit__(self, *exc: object) -> bool: ...

def open(path: _Path) -> Workbook: ...
