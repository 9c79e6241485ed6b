#!/usr/bin/env python3
"""Typed values and DataFrames on a large workbook, in alternating rounds:

- to_pandas() of every sheet against the command line's book mode on the
  workbook, and to_pandas() of the first sheet against
  pandas.read_excel(engine="openpyxl") on that sheet (where openpyxl is
  installed; --no-openpyxl leaves it out);
- the peak memory of the first sheet's to_pandas() (in a fresh interpreter:
  its highest resident size less the one before the call) against the DataFrame's own
  size (memory_usage(deep=True));
- list(rows(values="typed")) against list(rows()).

  PYTHONPATH=build/python typed_bench.py --cli build/bin/orlanthe-quovaris-cli /work/benchwb/M.xlsx"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import tempfile
import time

import orlanthe_quovaris as oq

# The peak is the kernel's high-water mark of the resident set, set back to
# the present size once the imports are done.
PEAK_PROBE = """
import json, sys, orlanthe_quovaris as oq, pandas

def status(field):
    with open("/proc/self/status") as f:
        return next(int(line.split()[1]) * 1024 for line in f if line.startswith(field + ":"))

with open("/proc/self/clear_refs", "w") as f:
    f.write("5")
before = status("VmRSS")
with oq.open(sys.argv[1]) as book:
    frame = book.sheets[0].to_pandas()
print(json.dumps({"peak": status("VmHWM") - before, "frame": int(frame.memory_usage(deep=True).sum()),
                  "shape": list(frame.shape)}))
"""


def timed(f):
    began = time.monotonic()
    result = f()
    return time.monotonic() - began, result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--no-openpyxl", action="store_true")
    ap.add_argument("book")
    a = ap.parse_args()
    import pandas  # noqa: F401 - imported once, before any round is timed

    figures = {"to_pandas": [], "first": [], "cli": [], "openpyxl": [], "typed": [], "text": []}

    def to_pandas():
        with oq.open(a.book) as book:
            return [sheet.to_pandas().shape for sheet in book.sheets]

    def first_sheet():
        with oq.open(a.book) as book:
            return book.sheets[0].to_pandas().shape

    def cli():
        with tempfile.TemporaryDirectory() as out:
            subprocess.run([a.cli, "-q", "--jobs", "1", "--out", out, a.book], check=True)

    def rows(values):
        with oq.open(a.book) as book:
            return len(list(book.sheets[0].rows(values=values)))

    def read_excel():
        import pandas

        return pandas.read_excel(a.book, sheet_name=0, engine="openpyxl").shape

    for r in range(a.rounds):
        t, shape = timed(to_pandas)
        figures["to_pandas"].append(t)
        figures["first"].append(timed(first_sheet)[0])
        figures["cli"].append(timed(cli)[0])
        figures["typed"].append(timed(lambda: rows("typed"))[0])
        figures["text"].append(timed(lambda: rows("text"))[0])
        line = (f"round {r + 1}: to_pandas {figures['to_pandas'][-1]:.2f} s {shape} (first sheet "
                f"{figures['first'][-1]:.2f} s), command line "
                f"{figures['cli'][-1]:.2f} s, rows(typed) {figures['typed'][-1]:.2f} s, rows() "
                f"{figures['text'][-1]:.2f} s")
        if not a.no_openpyxl and r == 0:  # minutes a round: once is enough
            figures["openpyxl"].append(timed(read_excel)[0])
            line += f", read_excel(openpyxl) {figures['openpyxl'][-1]:.2f} s"
        print(line, flush=True)
    env = dict(os.environ)
    probe = subprocess.run([sys.executable, "-c", PEAK_PROBE, a.book], capture_output=True, text=True, env=env,
                           check=True)
    peak = json.loads(probe.stdout)
    m = {k: statistics.median(v) for k, v in figures.items() if v}
    print(f"median: to_pandas of every sheet {m['to_pandas']:.2f} s, command line book mode {m['cli']:.2f} s "
          f"-> ratio {m['to_pandas'] / m['cli']:.2f}")
    if "openpyxl" in m:
        print(f"first sheet: read_excel(openpyxl) {m['openpyxl']:.2f} s, to_pandas {m['first']:.2f} s -> "
              f"ratio {m['openpyxl'] / m['first']:.1f}")
    print(f"rows(values='typed') {m['typed']:.2f} s, rows() {m['text']:.2f} s -> ratio {m['typed'] / m['text']:.2f}")
    print(f"to_pandas peak {peak['peak'] / 2**20:.0f} MiB, DataFrame {peak['frame'] / 2**20:.0f} MiB "
          f"{peak['shape']} -> ratio {peak['peak'] / peak['frame']:.2f}")


if __name__ == "__main__":
    main()
