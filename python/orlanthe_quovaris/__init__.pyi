import os
from typing import Iterator, List, Optional, Tuple, Union

from ._engine import WorkbookError as WorkbookError

_Path = Union[str, bytes, "os.PathLike[str]", "os.PathLike[bytes]"]

MODES: Tuple[str, str, str, str]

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
    def rows(self) -> Iterator[List[str]]: ...

class Workbook:
    path: Union[str, bytes]
    sheets: List[Sheet]
    def close(self) -> None: ...
    def __enter__(self) -> "Workbook": ...
    def __exit__(self, *exc: object) -> bool: ...

def open(path: _Path) -> Workbook: ...
