#!/usr/bin/env python3
"""Many small workbooks through the cluster program on a local cluster of two
workers, against the command line with --jobs 2, in alternating rounds.

  cluster_bench.py --cli build/bin/orlanthe-quovaris-cli --dask build/bin/orlanthe-quovaris-dask [--books 1000]

Prints each round's seconds, the medians, their ratio, and the scheduler's
cost per task: (cluster run of all books - cluster run of one book) / (books - 1)
against the command line's seconds per book."""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python"))
from support import write_xlsx  # noqa: E402


def timed(command):
    began = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - began


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--dask", required=True)
    ap.add_argument("--books", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    a = ap.parse_args()
    with tempfile.TemporaryDirectory(prefix="oq-cluster-bench-") as tmp:
        books = os.path.join(tmp, "books")
        os.makedirs(books)
        for i in range(a.books):
            write_xlsx(os.path.join(books, f"b{i:05}.xlsx"),
                       [("Data", [["id", "name", "amount"]] + [[r, f"n{r}", r * 1.5] for r in range(20)])])
        one = os.path.join(tmp, "one")
        os.makedirs(one)
        shutil.copy(os.path.join(books, "b00000.xlsx"), one)
        out = os.path.join(tmp, "out")
        cli, dask, dask_one = [], [], []
        for r in range(a.rounds):
            for label, runs, command in (
                    ("cli --jobs 2", cli, [a.cli, "-q", "--jobs", "2", "--out", out, books]),
                    ("dask 2 workers", dask, [a.dask, "-q", "--workers", "2", "--out", out, books]),
                    ("dask, 1 book", dask_one, [a.dask, "-q", "--workers", "2", "--out", out, one])):
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                runs.append(timed(command))
                print(f"round {r + 1}: {label}: {runs[-1]:.2f} s", flush=True)
        c, d, d1 = (statistics.median(x) for x in (cli, dask, dask_one))
        print(f"median: cli {c:.2f} s, dask {d:.2f} s ({d / c:.2f} x the command line), "
              f"dask with one book {d1:.2f} s (cluster start and stop)")
        per_task = (d - d1) / (a.books - 1)
        print(f"per workbook: cli {1000 * c / a.books:.2f} ms, dask {1000 * per_task:.2f} ms a task "
              f"(scheduler and transfer: {1000 * (per_task - c / a.books):.2f} ms a task)")


if __name__ == "__main__":
    main()
