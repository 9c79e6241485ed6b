#!/usr/bin/env python3
"""Small workbooks through the cluster program and the Python API, against the
command line with --jobs 2, measured the same way: each is timed on 1,000 and
on 2,000 workbooks, in alternating rounds, and

  cost per workbook = median over the rounds of
                      (the round's time of 2,000 - its time of 1,000) / 1,000
  fixed start-up    = median time of 1,000 - 1,000 x cost per workbook

(import, connecting or starting the local cluster, the folder scan's start).
The cluster runs go against a scheduler with two single-thread workers this
benchmark starts on 127.0.0.1, and against the program's own local cluster
of two workers. Then 10 large workbooks, and each worker's peak memory.

  PYTHONPATH=build/python cluster_bench.py --cli build/bin/orlanthe-quovaris-cli \\
      --dask build/bin/orlanthe-quovaris-dask [--books 1000] [--rounds 3] [--large-rows 200000]
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python"))
from support import descendants, write_xlsx  # noqa: E402

API = """
import sys
from distributed import Client
import orlanthe_quovaris.dask as oqd
with Client(sys.argv[1]) as client:
    results = oqd.convert([sys.argv[2]], sys.argv[3], client=client)
assert not any(r.error for r in results)
"""


def timed(command):
    began = time.monotonic()
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return time.monotonic() - began


def read_address(scheduler_file, scheduler):
    """The address the scheduler chose, once it has written it."""
    while scheduler.poll() is None:
        try:
            with open(scheduler_file) as f:
                return json.load(f)["address"]
        except (OSError, ValueError, KeyError):
            time.sleep(0.05)
    sys.exit("the scheduler did not start")


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def worker_pids(nannies):
    """The worker processes under the nanny processes."""
    found = []
    for nanny in nannies:
        for pid in descendants(nanny)[1:]:
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    if b"spawn_main" in f.read():
                        found.append(pid)
            except OSError:
                continue
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--cli", required=True)
    ap.add_argument("--dask", required=True)
    ap.add_argument("--books", type=int, default=1000)
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--large-rows", type=int, default=200000)
    a = ap.parse_args()
    # The Python API scans folders with the command line found on PATH.
    os.environ["PATH"] = os.path.dirname(os.path.abspath(a.cli)) + os.pathsep + os.environ.get("PATH", "")
    with tempfile.TemporaryDirectory(prefix="oq-cluster-bench-") as tmp:
        folders = {}
        for count in (a.books, 2 * a.books):
            folders[count] = os.path.join(tmp, f"books{count}")
            os.makedirs(folders[count])
        for i in range(2 * a.books):
            path = os.path.join(folders[2 * a.books], f"b{i:05}.xlsx")
            write_xlsx(path, [("Data", [["id", "name", "amount"]] + [[r, f"n{r}", r * 1.5] for r in range(20)])])
            if i < a.books:
                shutil.copy(path, folders[a.books])
        large = os.path.join(tmp, "large")
        os.makedirs(large)
        write_xlsx(os.path.join(large, "L00.xlsx"),
                   [("Data", [["id", "name", "amount", "when"]]
                     + [[r, f"name {r}", r * 1.25, "2024-01-31"] for r in range(a.large_rows)])])
        for i in range(1, 10):
            shutil.copy(os.path.join(large, "L00.xlsx"), os.path.join(large, f"L{i:02}.xlsx"))

        log = open(os.path.join(tmp, "cluster.log"), "wb")
        scheduler_file = os.path.join(tmp, "scheduler.json")
        started = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                     "--port", "0", "--scheduler-file", scheduler_file,
                                     "--dashboard-address", "127.0.0.1:0"], stdout=log, stderr=log)]
        address = read_address(scheduler_file, started[0])
        started += [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address, "--host",
                                      "127.0.0.1", "--nthreads", "1", "--no-dashboard", "--dashboard-address",
                                      "127.0.0.1:0"], stdout=log, stderr=log)
                    for _ in range(2)]
        try:
            from distributed import Client

            with Client(address, timeout="60s") as c:
                c.wait_for_workers(2, timeout=120)
            out = os.path.join(tmp, "out")
            commands = {
                "cli --jobs 2": lambda books: [a.cli, "-q", "--jobs", "2", "--out", out, books],
                "dask, scheduler": lambda books: [a.dask, "-q", "--scheduler", address, "--out", out, books],
                "dask, own cluster": lambda books: [a.dask, "-q", "--workers", "2", "--out", out, books],
                "python api, scheduler": lambda books: [sys.executable, "-c", API, address, books, out],
            }
            kinds = {kind: (lambda command: lambda books: timed(command(books)))(command)
                     for kind, command in commands.items()}
            import orlanthe_quovaris.dask as oqd

            client = Client(address, timeout="60s")

            def one_client(books):
                # The same call without a process start in each time: one
                # client, whose start-up's ups and downs on a busy machine
                # are larger than the cost of 1,000 small workbooks.
                began = time.monotonic()
                oqd.convert([books], out, client=client)
                return time.monotonic() - began

            kinds["python api, one client"] = one_client
            sizes = sorted(folders)
            times = {(k, n): [] for k in kinds for n in sizes}
            for r in range(a.rounds):
                for kind, command in kinds.items():
                    # Each round's two sizes back to back, in turns first,
                    # so that a change of load falls on both alike.
                    for n in sizes if r % 2 == 0 else sizes[::-1]:
                        shutil.rmtree(out, ignore_errors=True)
                        os.makedirs(out)
                        took = command(folders[n])
                        times[kind, n].append(took)
                        print(f"round {r + 1}: {kind}, {n} books: {took:.2f} s", flush=True)
            client.close()
            # A round's cost a workbook: its 2,000's time less its 1,000's.
            costs = {kind: [(big - small) / a.books for small, big in zip(times[kind, sizes[0]], times[kind, sizes[1]])]
                     for kind in kinds}
            base = costs["cli --jobs 2"]
            for kind in kinds:
                per = statistics.median(costs[kind])
                start = statistics.median(times[kind, sizes[0]]) - a.books * per
                ratios = [c / b for c, b in zip(costs[kind], base) if b > 0]
                paired = f"{statistics.median(ratios):.2f} x" if ratios else "no"
                print(f"{kind}: {1000 * per:.3f} ms a workbook (median of rounds), fixed start-up {start:.2f} s; "
                      f"{per / statistics.median(base):.2f} x the command line's cost a workbook, "
                      f"{paired} as the median of the rounds' ratios")

            for kind in ["cli --jobs 2", "dask, scheduler", "dask, own cluster"]:
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                print(f"10 large workbooks ({a.large_rows} rows), {kind}: {kinds[kind](large):.2f} s",
                      flush=True)
            peaks = [peak_kib(pid) for pid in worker_pids({p.pid for p in started[1:]})]
            print("peak memory of the scheduler's workers: " + ", ".join(f"{k / 1024:.0f} MiB" for k in peaks))
        finally:
            for p in started:
                p.terminate()
            for p in started:
                p.wait()
            log.close()


if __name__ == "__main__":
    main()
