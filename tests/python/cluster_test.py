"""The cluster program against the command line: the same files, error lines,
summary counts and exit status, on a cluster the test starts and on the
program's own, also when a worker is killed in the middle of the run."""

import os
import re
import signal
import subprocess
import tempfile
import time
import unittest

from support import CLI, DASK, cli, tree, write_xlsx

SUMMARY = re.compile(r"^(.*): (\d+ files? converted, \d+ failed, \d+ output files? written) in [\d.]+ s$")


def split_stderr(stderr, out=None, quiet=False):
    """(error lines without the program's name and with the output folder
    `out` as OUT, the summary's counts)."""
    text = stderr.decode()
    if out:
        text = text.replace(out, "OUT")
    lines = text.splitlines()
    # Every line is the program's own: "name: what".
    strays = [line for line in (lines if quiet else lines[:-1]) if ": " not in line]
    assert not strays, text
    if quiet:
        return [line.split(": ", 1)[1] for line in lines], None
    match = SUMMARY.match(lines[-1])
    assert match, lines[-1:]
    return [line.split(": ", 1)[1] for line in lines[:-1]], match.group(2)


def make_folder(root, books, rows=4, damaged=()):
    os.makedirs(os.path.join(root, "sub"), exist_ok=True)
    for i in range(books):
        folder = root if i % 3 else os.path.join(root, "sub")
        path = os.path.join(folder, f"book{i:04}.xlsx")
        if i in damaged:
            with open(path, "wb") as f:
                f.write(b"PK\x03\x04" + bytes(range(256)) * (i % 5))
            continue
        write_xlsx(path, [("Data", [["id", "value", "text"]] + [[r, r * i, f"t{r}"] for r in range(rows)]),
                          ("More", [["a", "b"], [i, "TRUE"]])])


class AgainstCommandLine(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="oq-cluster-")
        cls.inputs = os.path.join(cls.tmp.name, "in")
        make_folder(cls.inputs, 300, damaged={7, 150, 299})
        # One name met twice (the later is refused by both), an empty folder.
        write_xlsx(os.path.join(cls.inputs, "sub", "book0001.xlsx"), [("S", [["a", "b"], [1, 2]])])
        os.makedirs(os.path.join(cls.tmp.name, "nothing"))

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def run_both(self, dask_args, *args):
        base = tempfile.mkdtemp(dir=self.tmp.name)
        by_cli, by_dask = os.path.join(base, "cli"), os.path.join(base, "dask")
        os.makedirs(by_cli)
        os.makedirs(by_dask)
        inputs = [self.inputs, os.path.join(self.tmp.name, "nothing")]
        want = cli("--jobs", "2", "--out", by_cli, *args, *inputs)
        got = subprocess.run([DASK, *dask_args, "--out", by_dask, *args, *inputs],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, timeout=300)
        quiet = "-q" in args
        self.assertEqual(split_stderr(got.stderr, by_dask, quiet), split_stderr(want.stderr, by_cli, quiet))
        self.assertEqual(got.returncode, want.returncode)
        self.assertEqual(got.stdout.replace(by_dask.encode(), b"OUT"), want.stdout.replace(by_cli.encode(), b"OUT"))
        self.assertEqual(tree(by_dask), tree(by_cli))
        return split_stderr(got.stderr, by_dask, quiet)

    def test_a_cluster_given_by_its_address(self):
        from distributed import LocalCluster

        with LocalCluster(n_workers=2, threads_per_worker=1, processes=True, dashboard_address=None,
                          silence_logs=40, host="127.0.0.1") as cluster:
            errors, counts = self.run_both(["--scheduler", cluster.scheduler_address], "--mode", "sheet", "-v")
        self.assertEqual(counts, "297 files converted, 4 failed, 594 output files written")
        self.assertEqual(len(errors), 5)  # three damaged, one refused, the note on the empty folder

    def test_its_own_local_cluster_with_typed_texts_quoted(self):
        self.run_both(["--workers", "2"], "--quote-typed", "-q")


class KilledWorker(unittest.TestCase):
    def test_a_worker_killed_mid_run_leaves_every_file_whole_and_the_summary_right(self):
        with tempfile.TemporaryDirectory(prefix="oq-cluster-") as tmp:
            inputs = os.path.join(tmp, "in")
            make_folder(inputs, 60, rows=20000)
            by_cli, by_dask = os.path.join(tmp, "cli"), os.path.join(tmp, "dask")
            os.makedirs(by_cli)
            os.makedirs(by_dask)
            want = cli("--jobs", "2", "--mode", "sheet", "--out", by_cli, inputs)
            run = subprocess.Popen([DASK, "--workers", "2", "--mode", "sheet", "--out", by_dask, inputs],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
            killed = None
            deadline = time.monotonic() + 120
            while killed is None and time.monotonic() < deadline and run.poll() is None:
                if len(os.listdir(by_dask)) >= 20:
                    killed = self.kill_a_worker(run.pid)
                time.sleep(0.05)
            out, err = run.communicate(timeout=300)
            self.assertIsNotNone(killed, "no worker to kill")
            self.assertEqual(split_stderr(err), split_stderr(want.stderr))
            self.assertEqual(run.returncode, 0)
            self.assertEqual(tree(by_dask), tree(by_cli))

    @staticmethod
    def kill_a_worker(parent):
        """SIGKILLs one worker process of the program's local cluster."""
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    cmdline = f.read()
            except OSError:
                continue
            if ppid == parent and b"spawn_main" in cmdline:
                os.kill(int(pid), signal.SIGKILL)
                return int(pid)
        return None


if __name__ == "__main__":
    unittest.main(verbosity=2)
