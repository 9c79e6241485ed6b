from typing import Any, Dict, List, Optional, Tuple, Union

class WorkbookError(ValueError):
    files: List[str]

def plan(inputs: List[bytes], out_dir: Optional[bytes], format: str = ...) -> List[Tuple[bytes, bytes, bytes]]: ...
def convert_planned(
    input: bytes,
    output: bytes,
    refusal: bytes,
    mode: str,
    quote_typed: bool,
    wait: bool = ...,
    lock: bool = ...,
    data: Optional[Union[bytes, bytearray, memoryview]] = ...,
    *,
    header_row: int = ...,
    skip_rows: int = ...,
    sheets: Optional[List[str]] = ...,
    empty: str = ...,
    skip_blank_rows: bool = ...,
    format: str = ...,
    skip_hidden: bool = ...,
    fill_merged: bool = ...,
    values: str = ...,
) -> Tuple[List[bytes], List[bytes]]: ...
def convert_batch(
    name: str,
    packed: bytes,
    mode: str,
    quote_typed: bool,
    list_written: bool,
    *,
    header_row: int = ...,
    skip_rows: int = ...,
    sheets: Optional[List[str]] = ...,
    empty: str = ...,
    skip_blank_rows: bool = ...,
    format: str = ...,
    skip_hidden: bool = ...,
    fill_merged: bool = ...,
    values: str = ...,
) -> Tuple[List[int], Dict[int, List[bytes]], Dict[int, List[bytes]]]: ...
def stop_batch(name: str) -> None: ...
def output_folder_problem(folder: bytes) -> Optional[str]: ...

class FolderLock:
    def release(self) -> None: ...

def lock_folder(folder: bytes) -> Optional[FolderLock]: ...

def set_cell_error_class(cls: type) -> None: ...

class RowReader:
    def __iter__(self) -> "RowReader": ...
    def __next__(self) -> List[Any]: ...
    @property
    def last_row(self) -> int: ...
    @property
    def last_column(self) -> int: ...

class OpenBook:
    def __init__(self, path: bytes) -> None: ...
    @staticmethod
    def from_bytes(data: Union[bytes, bytearray, memoryview], name: bytes) -> "OpenBook": ...
    def sheet_count(self) -> int: ...
    def sheet_name(self, index: int) -> str: ...
    def sheet_hidden(self, index: int) -> bool: ...
    def used_range(self, index: int) -> Tuple[int, int]: ...
    def rows(self, index: int, values: str = ...) -> RowReader: ...
    def frame(
        self,
        index: int,
        header: int,
        skip_rows: int,
        nrows: int,
        columns: Optional[List[int]],
        names: Optional[List[str]],
        values: str,
    ) -> Tuple[List[str], List[Any]]: ...
    def close(self) -> None: ...
