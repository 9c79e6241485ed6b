#!/usr/bin/env python3
"""Small workbooks through the cluster program and the Python API, against the
command line with --jobs 2, measured the same way: each is timed on 1,000 and
on 2,000 workbooks, in alternating rounds, and

  cost per workbook = (median time of 2,000 - median time of 1,000) / 1,000
  fixed start-up    = median time of 1,000 - 1,000 x cost per workbook

(import, connecting or starting the local cluster, the folder scan's start).
The cluster runs go against a scheduler with two single-thread workers this
benchmark starts on 127.0.0.1, and against the program's own local cluster
of two workers. Then 10 large workbooks, and each worker's peak memory.

  PYTHONPATH=build/python cluster_bench.py --cli build/bin/orlanthe-quovaris-cli \\
      --dask build/bin/orlanthe-quovaris-dask [--books 1000] [--rounds 3] [--large-rows 200000]
"""

import argparse
import os
import shutil
import socket
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "python"))
from support import write_xlsx  # noqa: E402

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def peak_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def worker_pids(nannies):
    """The worker processes under the nanny processes."""
    found = []
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            if ppid in nannies:
                with open(f"/proc/{entry}/cmdline", "rb") as f:
                    if b"spawn_main" in f.read():
                        found.append(int(entry))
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

        address = f"tcp://127.0.0.1:{free_port()}"
        log = open(os.path.join(tmp, "cluster.log"), "wb")
        started = [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_scheduler", "--host", "127.0.0.1",
                                     "--port", address.rsplit(":", 1)[1], "--dashboard-address", "127.0.0.1:0"],
                                    stdout=log, stderr=log)]
        started += [subprocess.Popen([sys.executable, "-m", "distributed.cli.dask_worker", address, "--host",
                                      "127.0.0.1", "--nthreads", "1", "--no-dashboard", "--dashboard-address",
                                      "127.0.0.1:0"], stdout=log, stderr=log)
                    for _ in range(2)]
        try:
            from distributed import Client

            with Client(address, timeout="60s") as c:
                c.wait_for_workers(2, timeout=120)
            out = os.path.join(tmp, "out")
            kinds = {
                "cli --jobs 2": lambda books: [a.cli, "-q", "--jobs", "2", "--out", out, books],
                "dask, scheduler": lambda books: [a.dask, "-q", "--scheduler", address, "--out", out, books],
                "dask, own cluster": lambda books: [a.dask, "-q", "--workers", "2", "--out", out, books],
                "python api, scheduler": lambda books: [sys.executable, "-c", API, address, books, out],
            }
            times = {(k, n): [] for k in kinds for n in folders}
            for r in range(a.rounds):
                for kind, command in kinds.items():
                    for n, books in folders.items():
                        shutil.rmtree(out, ignore_errors=True)
                        os.makedirs(out)
                        times[kind, n].append(timed(command(books)))
                        print(f"round {r + 1}: {kind}, {n} books: {times[kind, n][-1]:.2f} s", flush=True)
            per = {}
            for kind in kinds:
                small, big = (statistics.median(times[kind, n]) for n in sorted(folders))
                per[kind] = (big - small) / (2 * a.books - a.books)
                start = small - a.books * per[kind]
                print(f"{kind}: {1000 * per[kind]:.3f} ms a workbook, fixed start-up {start:.2f} s")
            # The same difference without a process start in each time: one
            # client, whose start-up's ups and downs on a busy machine are
            # larger than the cost of 1,000 small workbooks.
            import orlanthe_quovaris.dask as oqd

            with Client(address, timeout="60s") as c:
                within = {n: [] for n in folders}
                for r in range(a.rounds + 2):
                    for n, books in folders.items():
                        shutil.rmtree(out, ignore_errors=True)
                        os.makedirs(out)
                        began = time.monotonic()
                        oqd.convert([books], out, client=c)
                        within[n].append(time.monotonic() - began)
                small, big = (statistics.median(within[n]) for n in sorted(folders))
                kind = "python api, one client"
                per[kind] = (big - small) / (2 * a.books - a.books)
                print(f"{kind}: {1000 * per[kind]:.3f} ms a workbook, fixed {small - a.books * per[kind]:.2f} s "
                      f"a call")
            base = per["cli --jobs 2"]
            for kind in per:
                print(f"{kind}: {per[kind] / base:.2f} x the command line's cost a workbook")

            for kind in ["cli --jobs 2", "dask, scheduler", "dask, own cluster"]:
                shutil.rmtree(out, ignore_errors=True)
                os.makedirs(out)
                print(f"10 large workbooks ({a.large_rows} rows), {kind}: {timed(kinds[kind](large)):.2f} s",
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
