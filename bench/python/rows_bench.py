#!/usr/bin/env python3
"""A large sheet read with the module's rows() into a list, against the
command line's book mode on the same workbook, in alternating rounds.

  PYTHONPATH=build/python rows_bench.py --cli build/bin/orlanthe-quovaris-cli /work/benchwb/L.xlsx"""

import argparse
import statistics
import subprocess
import tempfile
import time

import orlanthe_quovaris as oq


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("book")
    a = ap.parse_args()
    rows_s, cli_s = [], []
    for r in range(a.rounds):
        began = time.monotonic()
        with oq.open(a.book) as book:
            rows = list(book.sheets[0].rows())
        rows_s.append(time.monotonic() - began)
        shape = (len(rows), len(rows[0]) if rows else 0)
        del rows
        with tempfile.TemporaryDirectory() as out:
            began = time.monotonic()
            subprocess.run([a.cli, "-q", "--jobs", "1", "--out", out, a.book], check=True)
            cli_s.append(time.monotonic() - began)
        print(f"round {r + 1}: rows() into a list {rows_s[-1]:.2f} s ({shape[0]} x {shape[1]}), "
              f"command line book mode {cli_s[-1]:.2f} s", flush=True)
    rs, cs = statistics.median(rows_s), statistics.median(cli_s)
    print(f"median: rows() {rs:.2f} s, command line {cs:.2f} s, ratio {rs / cs:.2f}")


if __name__ == "__main__":
    main()
