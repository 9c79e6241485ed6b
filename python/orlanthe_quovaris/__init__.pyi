import datetime
import os
from typing import Any, Dict, Iterator, List, Literal, Optional, Protocol, Sequence, Tuple, Union, overload

from ._engine import WorkbookError as WorkbookError

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

class _BinaryFile(Protocol):
    def read(self) -> bytes: ...

_Source = Union[_Path, bytearray, memoryview, _BinaryFile]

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
    source: _Source,
    out_dir: Optional[_Path] = ...,
    mode: str = ...,
    quote_typed: bool = ...,
    wait: bool = ...,
    lock: bool = ...,
    *,
    name: Optional[_Path] = ...,
    header_row: int = ...,
    skip_rows: int = ...,
    sheets: Optional[Union[str, Sequence[Union[str, int]]]] = ...,
    empty: str = ...,
    skip_blank_rows: bool = ...,
    format: str = ...,
    skip_hidden: bool = ...,
    fill_merged: bool = ...,
    values: str = ...,
) -> List[str]: ...

EMPTY_VALUES: Tuple[str, str, str]
FORMATS: Tuple[str, str, str]

def conversion_options(
    header_row: int = ...,
    skip_rows: int = ...,
    sheets: Optional[Union[str, Sequence[Union[str, int]]]] = ...,
    empty: str = ...,
    skip_blank_rows: bool = ...,
    format: str = ...,
    skip_hidden: bool = ...,
    fill_merged: bool = ...,
    values: str = ...,
) -> Dict[str, object]: ...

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
    path: Optional[Union[str, bytes]]
    name: Union[str, bytes]
    sheets: List[Sheet]
    def __init__(self, source: _Source, name: Optional[_Path] = ...) -> None: ...
    @property
    def sheet_names(self) -> List[str]: ...
    def __len__(self) -> int: ...
    def __iter__(self) -> Iterator[Sheet]: ...
    def __contains__(self, name: object) -> bool: ...
    def __getitem__(self, key: Union[str, int]) -> Sheet: ...
    def close(self) -> None: ...
    def __enter__(self) -> "Workbook": ...
    def __exit__(self, *exc: object) -> bool: ...

def open(source: _Source, name: Optional[_Path] = ...) -> Workbook: ...
