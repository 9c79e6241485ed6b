"""The cluster program against the command line: the same files, error lines,
summary counts and exit status, on a scheduler and two worker processes the
test starts on 127.0.0.1 and on the program's own cluster, also when a worker
is killed in the middle of the run, the run is interrupted or no worker can
do the work; and the Python API on the same cluster."""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest

from support import CLI, DASK, HANG_GUARD, cli, descendants, tree, write_xlsx

HERE = os.path.dirname(os.path.abspath(__file__))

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


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Cluster:
    """A scheduler and worker processes (one thread each) on 127.0.0.1,
    started as a user starts them, in a working folder of their own. With
    `hooks`, the workers load worker_hooks.py; `env` is theirs."""

    def __init__(self, workers=2, hooks=True, env=None):
        self.tmp = tempfile.TemporaryDirectory(prefix="oq-cluster-processes-")
        self.log = open(os.path.join(self.tmp.name, "log"), "wb")
        # A worker killed twice under a task is enough to give it up.
        scheduler_env = dict(os.environ, DASK_DISTRIBUTED__SCHEDULER__ALLOWED_FAILURES="1")
        # The scheduler takes a port of its own choosing and says which: a
        # free port picked here could be taken by another program before the
        # scheduler binds it, on a machine that runs other tests too.
        self.scheduler_file = os.path.join(self.tmp.name, "scheduler.json")
        self.processes = [self.start(["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                      "--scheduler-file", self.scheduler_file,
                                      "--dashboard-address", "127.0.0.1:0"], scheduler_env)]
        self.address = self.read_address()
        self.workers = 0
        self.add_workers(workers, hooks, env)

    def read_address(self):
        deadline = time.monotonic() + HANG_GUARD
        while time.monotonic() < deadline:
            if self.processes[0].poll() is not None:
                break
            try:
                with open(self.scheduler_file) as f:
                    return json.load(f)["address"]
            except (OSError, ValueError, KeyError):  # not written yet, or not whole
                time.sleep(0.05)
        self.close()
        raise RuntimeError("the test's scheduler did not start")

    def start(self, args, env):
        return subprocess.Popen([sys.executable, "-m", *args], cwd=self.tmp.name, env=env, stdin=subprocess.DEVNULL,
                                stdout=self.log, stderr=self.log)

    def add_workers(self, count, hooks=True, env=None):
        preload = ["--preload", os.path.join(HERE, "worker_hooks.py")] if hooks else []
        for _ in range(count):
            self.processes.append(self.start(["distributed.cli.dask_worker", self.address, "--host", "127.0.0.1",
                                              "--nthreads", "1", "--no-dashboard",
                                              "--dashboard-address", "127.0.0.1:0", *preload], env or os.environ))
        self.workers += count
        self.wait_for(self.workers)

    def wait_for(self, workers):
        from distributed import Client

        with Client(self.address, timeout="60s") as client:
            if workers:
                client.wait_for_workers(workers, timeout=120)

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.log.close()
        self.tmp.cleanup()


CLUSTER = None


def setUpModule():
    global CLUSTER
    try:
        import distributed  # noqa: F401
    except ImportError:
        raise unittest.SkipTest("python3-distributed is not installed: no cluster to run on")
    # The Python API scans folders with the command line it finds on PATH.
    os.environ["PATH"] = os.path.dirname(CLI) + os.pathsep + os.environ.get("PATH", "")
    CLUSTER = Cluster()


def tearDownModule():
    CLUSTER.close()


def dask(*args, **kw):
    return subprocess.run([DASK, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False, timeout=300,
                          **kw)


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
        errors, counts = self.run_both(["--scheduler", CLUSTER.address], "--mode", "sheet", "-v")
        self.assertEqual(counts, "297 files converted, 4 failed, 594 output files written")
        self.assertEqual(len(errors), 5)  # three damaged, one refused, the note on the empty folder

    def test_relative_paths_mean_this_working_folder_not_the_workers(self):
        # The workers run in a folder of their own: a relative path sent to
        # them as it stands names nothing there.
        for name in ["rel-cli", "rel-dask"]:
            os.makedirs(os.path.join(self.tmp.name, name))
        args = ["--mode", "sheet", "-v", "in", "./nothing", "in/sub/book0003.xlsx"]
        want = subprocess.run([CLI, "--out", "rel-cli", *args], cwd=self.tmp.name, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False)
        got = dask("--scheduler", CLUSTER.address, "--out", "rel-dask", *args, cwd=self.tmp.name)
        self.assertEqual(split_stderr(got.stderr.replace(b"rel-dask", b"OUT")),
                         split_stderr(want.stderr.replace(b"rel-cli", b"OUT")))
        self.assertEqual(got.returncode, 1)
        self.assertTrue(got.stdout.startswith(b"rel-dask/book0001_1.yml\n"), got.stdout[:100])
        self.assertEqual(got.stdout.replace(b"rel-dask", b"OUT"), want.stdout.replace(b"rel-cli", b"OUT"))
        self.assertEqual(tree(os.path.join(self.tmp.name, "rel-dask")), tree(os.path.join(self.tmp.name, "rel-cli")))

    def test_its_own_local_cluster_with_typed_texts_quoted(self):
        self.run_both(["--workers", "2"], "--quote-typed", "-q")

    def test_hidden_parts_left_out_and_merged_areas_filled(self):
        shaped = tempfile.mkdtemp(dir=self.tmp.name)
        write_xlsx(os.path.join(shaped, "Shaped.xlsx"),
                   [("Data", [["a", "b", "c"], [1, 2, 3], [4, "", 6], [7, 8, 9]]), ("Off", [["k", "v"], [1, 2]])],
                   hidden={1}, layout={0: {"rows": [4], "columns": [1], "merges": ["B2:B3"]}})
        for args in [["--skip-hidden"], ["--fill-merged"]]:
            with self.subTest(args=args):
                by_cli, by_dask = tempfile.mkdtemp(dir=self.tmp.name), tempfile.mkdtemp(dir=self.tmp.name)
                want = cli("-q", "--mode", "row", "--out", by_cli, *args, shaped)
                got = dask("--scheduler", CLUSTER.address, "-q", "--mode", "row", "--out", by_dask, *args, shaped)
                self.assertEqual((got.returncode, got.stderr), (want.returncode, want.stderr.replace(by_cli.encode(),
                                                                                                      by_dask.encode())))
                self.assertEqual(tree(by_dask), tree(by_cli))
                self.assertEqual(len(tree(by_cli)), 2 if args == ["--skip-hidden"] else 4)


    def test_conversion_options_as_the_command_line_takes_them(self):
        self.run_both(["--scheduler", CLUSTER.address], "--mode", "row", "--format", "jsonl", "--header-row", "0",
                      "--skip-rows", "1", "--sheets", "1;S*", "--empty", "null", "--skip-blank-rows", "--values", "typed", "-q")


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
        """SIGKILLs one worker process of the program's local cluster: a
        process under it that listens (the program itself holds the
        scheduler; the workers may be its children or forked by a server
        process of its own)."""
        for pid in descendants(parent)[1:]:
            if listening_sockets([pid]):
                os.kill(pid, signal.SIGKILL)
                return pid
        return None


def listening_sockets(pids):
    """(address, port) of every listening TCP socket that one of `pids` holds."""
    inodes = set()
    for pid in pids:
        try:
            for fd in os.listdir(f"/proc/{pid}/fd"):
                target = os.readlink(f"/proc/{pid}/fd/{fd}")
                if target.startswith("socket:["):
                    inodes.add(target[8:-1])
        except OSError:
            continue
    found = []
    for table in ["/proc/net/tcp", "/proc/net/tcp6"]:
        with open(table) as f:
            for line in f.readlines()[1:]:
                fields = line.split()
                if fields[3] == "0A" and fields[9] in inodes:  # LISTEN
                    address, port = fields[1].split(":")
                    found.append((address, int(port, 16)))
    return found


def is_loopback(hex_address):
    if len(hex_address) == 8:  # 127.0.0.0/8, little-endian
        return hex_address.endswith("7F")
    # ::1, or ::ffff:127.x.y.z
    return hex_address == "00000000000000000000000001000000" or (
        hex_address.startswith("0000000000000000FFFF0000") and hex_address.endswith("7F"))


class Failures(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.tmp = tempfile.TemporaryDirectory(prefix="oq-cluster-")
        cls.inputs = os.path.join(cls.tmp.name, "in")
        make_folder(cls.inputs, 12, damaged={5})

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def out(self):
        return tempfile.mkdtemp(dir=self.tmp.name)

    def test_wrong_command_lines_and_unusable_places_exit_2_with_one_line(self):
        closed = f"tcp://127.0.0.1:{free_port()}"
        cases = [
            (["--mode", "page", self.inputs], "unknown mode 'page'"),
            (["--workers", "0", self.inputs], "--workers needs a number of 1 or more"),
            (["--workers", "2", "--scheduler", CLUSTER.address, self.inputs], "--workers is for the local cluster"),
            (["-0", self.inputs], "-0 needs --files-from"),
            ([], "no workbook or folder given"),
            (["--out", os.path.join(self.tmp.name, "missing"), self.inputs],
             "missing: No such file or directory"),
            (["--files-from", os.path.join(self.tmp.name, "missing.list")], "missing.list: No such file or directory"),
            (["--scheduler", closed, self.inputs], f"cannot reach the scheduler {closed}"),
            (["--scheduler", "nowhere:::", self.inputs], "cannot reach the scheduler nowhere:::"),
            (["--bogus"], "unrecognized arguments: --bogus"),
            (["--header-row", "x", self.inputs], "--header-row needs a row number"),
            (["--skip-rows=-1", self.inputs], "--skip-rows needs a number of 0 or more"),
            (["--empty", "none", self.inputs], "unknown --empty 'none'"),
            (["--format", "xml", self.inputs], "unknown --format 'xml'"),
            (["--values", "raw", self.inputs], "unknown values 'raw'"),
        ]
        env = dict(os.environ, DASK_DISTRIBUTED__COMM__TIMEOUTS__CONNECT="2s")
        for args, message in cases:
            with self.subTest(args=args):
                out = self.out()
                done = dask("--out", out, *args, env=env) if "--out" not in args else dask(*args, env=env)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr.decode())
                self.assertTrue(done.stderr.decode().startswith("orlanthe-quovaris-dask: ")
                                or done.stderr.startswith(b"usage:"), done.stderr)
                self.assertNotIn("Traceback", done.stderr.decode())
                self.assertEqual(os.listdir(out), [])

    def test_a_workbook_that_kills_its_workers_is_a_failure_line_and_the_run_goes_on(self):
        folder = os.path.join(self.tmp.name, "crash")
        make_folder(folder, 9)
        os.rename(os.path.join(folder, "book0004.xlsx"), os.path.join(folder, "book0004-crash-worker.xlsx"))
        out = self.out()
        done = dask("--scheduler", CLUSTER.address, "--out", out, folder)
        errors, counts = split_stderr(done.stderr, out)
        self.assertEqual(done.returncode, 1)
        self.assertEqual(counts, "8 files converted, 1 failed, 8 output files written")
        self.assertEqual(len(errors), 1, done.stderr.decode())
        self.assertRegex(errors[0], r"/crash/book0004-crash-worker\.xlsx: not converted: the cluster's task failed: "
                               r"KilledWorker: Attempted to run task oq-convert-\S+ on \d+ different workers")
        self.assertEqual(len(tree(out)), 8)

    def test_interrupted_runs_wait_for_the_running_tasks_and_count_the_files_present(self):
        folder = os.path.join(self.tmp.name, "slow")
        os.makedirs(folder)
        for i in range(40):
            write_xlsx(os.path.join(folder, f"slow{i:02}.xlsx"), [("S", [["a"], [i]])])
        hooks = dict(os.environ, DASK_DISTRIBUTED__WORKER__PRELOAD=repr([os.path.join(HERE, "worker_hooks.py")]))
        cases = [
            # Ctrl-C in the terminal reaches the program and its own workers.
            ("SIGINT to the process group, own cluster", ["--workers", "2", folder], signal.SIGINT, True),
            ("SIGINT, scheduler", ["--scheduler", CLUSTER.address, folder], signal.SIGINT, False),
            ("SIGTERM, scheduler", ["--scheduler", CLUSTER.address, folder], signal.SIGTERM, False),
        ]
        for name, args, sig, group in cases:
            with self.subTest(name):
                out = self.out()
                run = subprocess.Popen([DASK, "--out", out, *args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                       start_new_session=group, env=hooks)
                deadline = time.monotonic() + 120
                while not os.listdir(out) and time.monotonic() < deadline and run.poll() is None:
                    time.sleep(0.02)
                if group:
                    os.killpg(run.pid, sig)
                else:
                    run.send_signal(sig)
                _, err = run.communicate(timeout=120)
                self.assertEqual(run.returncode, 130, err)
                lines = err.decode().splitlines()
                self.assertEqual(len(lines), 1, lines)
                match = re.match(r"orlanthe-quovaris-dask: interrupted: (\d+) files? converted, 0 failed, "
                                 r"(\d+) not converted, (\d+) output files? written in", lines[0])
                self.assertTrue(match, lines)
                converted, left, written = map(int, match.groups())
                self.assertEqual(converted + left, 40)
                self.assertGreater(left, 0)
                # Nothing was still being written when the program ended.
                present = tree(out)
                time.sleep(1)
                self.assertEqual(tree(out), present)
                self.assertEqual(len(present), written)
                self.assertEqual(written, converted)

    def test_no_worker_or_one_that_cannot_import_ends_with_status_2(self):
        lonely = Cluster(workers=0)
        try:
            out = self.out()
            env = dict(os.environ, DASK_ORLANTHE_QUOVARIS__NO_WORKER_TIMEOUT="2s")
            done = dask("--scheduler", lonely.address, "--out", out, self.inputs, env=env)
            self.assertEqual(done.returncode, 2)
            self.assertEqual(done.stderr.decode().splitlines(), [
                "orlanthe-quovaris-dask: no live worker for 2 s; the workers died or none is connected to the "
                "scheduler"])
            # A worker of Debian's plain Python, without the package.
            env = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
            lonely.add_workers(1, hooks=False, env=env)
            done = dask("--scheduler", lonely.address, "--out", out, self.inputs)
            self.assertEqual(done.returncode, 2)
            (line,) = done.stderr.decode().splitlines()
            self.assertRegex(line, r"^orlanthe-quovaris-dask: the worker tcp://127\.0\.0\.1:\d+ cannot import "
                                   r"orlanthe_quovaris \(ModuleNotFoundError: No module named 'orlanthe_quovaris'\)")
            self.assertEqual(os.listdir(out), [])
        finally:
            lonely.close()

    def test_its_own_cluster_listens_on_loopback_only(self):
        for dashboard in [[], ["--dashboard", "0"]]:
            with self.subTest(dashboard=dashboard):
                out = self.out()
                run = subprocess.Popen([DASK, "--workers", "2", *dashboard, "--out", out, self.inputs],
                                       stdout=subprocess.PIPE, stderr=subprocess.PIPE)
                seen = set()
                while run.poll() is None:
                    seen.update(listening_sockets(descendants(run.pid)))
                    time.sleep(0.05)
                _, err = run.communicate()
                self.assertEqual(run.returncode, 1)  # the damaged workbook
                self.assertGreaterEqual(len(seen), 3, "the scheduler and two workers listen")
                self.assertEqual([s for s in seen if not is_loopback(s[0])], [])
                told = re.findall(r"^orlanthe-quovaris-dask: dashboard: http://127\.0\.0\.1:\d+/status$",
                                  err.decode(), re.M)
                self.assertEqual(len(told), len(dashboard) // 2, err)

    def test_called_from_python_the_callers_descriptors_and_handlers_stay(self):
        probe = (
            "import os, signal, sys\n"
            "from orlanthe_quovaris import cluster\n"
            "def state():\n"
            "    return ({fd: os.readlink(f'/proc/self/fd/{fd}') for fd in (0, 1, 2)},\n"
            "            signal.getsignal(signal.SIGINT), signal.getsignal(signal.SIGTERM), sys.stderr)\n"
            "before = state()\n"
            "status = cluster.main(['--workers', '1', '-q', '--out', sys.argv[1], sys.argv[2]])\n"
            "assert state() == before, (state(), before)\n"
            "print(status)\n")
        out = self.out()
        done = subprocess.run([sys.executable, "-c", probe, out, self.inputs], stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False, timeout=300)
        self.assertEqual(done.stdout, b"1\n", done.stderr)
        self.assertEqual(len(done.stderr.decode().splitlines()), 1, done.stderr)  # the damaged workbook

    def test_a_terminal_shows_how_far_the_run_is(self):
        import pty

        out = self.out()
        master, slave = pty.openpty()
        run = subprocess.Popen([DASK, "--scheduler", CLUSTER.address, "--out", out, self.inputs],
                               stdout=subprocess.DEVNULL, stderr=slave)
        os.close(slave)
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
        run.wait(timeout=120)
        os.close(master)
        self.assertEqual(run.returncode, 1)
        self.assertIn(b"\r[12/12] converted, 1 failed", shown)
        # The lines themselves are whole: the status line is wiped first.
        lines = [line.split(b"\r")[-1] for line in shown.split(b"\r\n") if line]
        self.assertRegex(lines[0], rb"^orlanthe-quovaris-dask: \S+/book0005.xlsx: ")
        self.assertRegex(lines[-1], rb"^orlanthe-quovaris-dask: 11 files converted, 1 failed, 11 output files")


class Tasks(unittest.TestCase):
    """How a run is cut into tasks and what one task does, without a cluster."""

    def test_a_run_of_small_workbooks_is_a_few_tasks_whatever_its_length(self):
        from orlanthe_quovaris import _batch, _engine

        with tempfile.TemporaryDirectory(prefix="oq-cluster-") as tmp:
            def plan(sizes):
                paths = []
                for i, size in enumerate(sizes):
                    paths.append(os.fsencode(os.path.join(tmp, f"b{i:05}.xlsx")))
                    with open(paths[-1], "wb") as f:
                        f.truncate(size)
                return _batch.Plan(_engine, paths, None)

            small = 3000
            cases = [
                # (sizes, worker threads, tasks)
                ([small] * 1000, 2, 8),
                ([small] * 2000, 2, 8),
                ([small] * 5, 2, 5),
                ([small] * 1000, 1, 4),
                # Past the bytes a task may take, or the workbooks.
                ([small] * 4000, 1, -(-4000 * small // _batch.GROUP_BYTES)),
                ([1] * 5000, 1, -(-5000 // _batch.GROUP_BOOKS)),
                # A large workbook alone, its neighbours grouped as before.
                ([small] * 12 + [_batch.GROUP_BYTES + 1] + [small] * 12, 1, 5),
            ]
            for sizes, threads, tasks in cases:
                with self.subTest(books=len(sizes), threads=threads):
                    groups = plan(sizes).groups(threads)
                    self.assertEqual(len(groups), tasks)
                    self.assertEqual([i for g in groups for i in g], list(range(len(sizes))))
                    for g in groups:
                        self.assertTrue(len(g) == 1 or sum(sizes[i] for i in g) <= _batch.GROUP_BYTES, g)
                        if any(sizes[i] > _batch.GROUP_BYTES for i in g):
                            self.assertEqual(len(g), 1)
                        self.assertLessEqual(len(g), _batch.GROUP_BOOKS)
                    for f in os.listdir(tmp):
                        os.unlink(os.path.join(tmp, f))

    def test_a_finished_task_whose_worker_died_before_its_result_was_fetched_is_tried_again(self):
        # Fetching the result of a task that finished on a worker since gone
        # runs it again, which can fail as any task can: its workbooks then
        # get a task each, as those of a failed task do.
        import distributed

        from orlanthe_quovaris import _batch, _engine

        class Future:
            def __init__(self, key, result):
                self.key, self.status, self._result = key, "finished", result

            def result(self):
                if isinstance(self._result, Exception):
                    self.status = "error"
                    raise self._result
                return self._result

            def exception(self):
                return self._result

            def done(self):
                return True

            def release(self):
                pass

        class Client:
            submitted = []

            def nthreads(self):
                return {"tcp://127.0.0.1:1": 2}

            def map(self, func, run_ids, packs, key, **options):
                self.submitted.append(len(packs))
                lost = len(self.submitted) == 1
                return [Future(k, distributed.scheduler.KilledWorker(k, "tcp://127.0.0.1:1", 1) if lost
                               else ([1] * len(_batch.unpack(p)), {}, {})) for k, p in zip(key, packs)]

            def run(self, *args, **kwargs):
                pass

        class Completed:
            def __init__(self, futures):
                self.ready = list(futures)

            def has_ready(self):
                return bool(self.ready)

            def next_batch(self, block=True):
                batch, self.ready = self.ready, []
                return batch

            def update(self, futures):
                self.ready += list(futures)

            def add(self, future):
                self.ready.append(future)

        with tempfile.TemporaryDirectory(prefix="oq-cluster-") as tmp:
            paths = []
            for i in range(3):
                paths.append(os.fsencode(os.path.join(tmp, f"b{i}.xlsx")))
                open(paths[-1], "wb").close()
            run = _batch.Run(Client(), _batch.Plan(_engine, paths, None), "book", False, False)
            seen = []
            real = distributed.as_completed
            distributed.as_completed = Completed
            try:
                run.execute(lambda i, outcome: seen.append((i, outcome.converted, outcome.errors)))
            finally:
                distributed.as_completed = real
        self.assertEqual(Client.submitted[0], 3)  # the tasks of the first submission all lost
        self.assertEqual(sum(Client.submitted[1:]), 3)
        self.assertEqual(seen, [(0, True, []), (1, True, []), (2, True, [])])

    def test_a_task_converts_its_packed_workbooks_in_one_call_until_its_run_stops(self):
        from orlanthe_quovaris import _batch, _engine

        with tempfile.TemporaryDirectory(prefix="oq-cluster-") as tmp:
            inputs = os.path.join(tmp, "in")
            make_folder(inputs, 4, damaged={2})
            books = [os.fsencode(os.path.join(inputs, name)) for name in
                     ["sub/book0000.xlsx", "book0001.xlsx", "book0002.xlsx", "sub/book0003.xlsx"]]
            # The last is refused: its output is the first one's.
            books.append(books[0])
            out = os.path.join(tmp, "out")
            os.makedirs(out)
            planned = _engine.plan(books, os.fsencode(out))
            packed = _batch.pack(planned)
            self.assertEqual(_batch.unpack(packed), [tuple(p) for p in planned])
            for listed in (False, True):
                with self.subTest(list_written=listed):
                    counts, errors, written = _engine.convert_batch(f"run-{listed}", packed, "sheet", False, listed)
                    self.assertEqual(counts, [2, 2, 0, 2, 0])
                    self.assertEqual(sorted(errors), [2, 4])
                    self.assertRegex(os.fsdecode(errors[2][0]), r"book0002\.xlsx: ")
                    self.assertEqual(errors[4], [planned[4][2]])
                    self.assertEqual(sorted(written), [0, 1, 3] if listed else [])
                    if listed:
                        self.assertEqual(sorted(os.fsencode(os.path.join(out, f)) for f in os.listdir(out)),
                                         sorted(f for files in written.values() for f in files))
            # A stopped run converts nothing more; another run still does.
            _batch.stop_run("stopped")
            self.assertEqual(_engine.convert_batch("stopped", packed, "book", False, False), ([], {}, {}))
            self.assertEqual(len(_engine.convert_batch("going", packed, "book", False, False)[0]), 5)
            with self.assertRaises(ValueError):
                _engine.convert_batch("cut", packed[:-1], "book", False, False)


class PythonApi(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        from distributed import Client

        cls.client = Client(CLUSTER.address, timeout="60s")
        cls.tmp = tempfile.TemporaryDirectory(prefix="oq-cluster-")
        cls.inputs = os.path.join(cls.tmp.name, "in")
        make_folder(cls.inputs, 30, damaged={4, 17})
        write_xlsx(os.path.join(cls.inputs, "sub", "book0001.xlsx"), [("S", [["a"], [1]])])

    @classmethod
    def tearDownClass(cls):
        cls.client.close()
        cls.tmp.cleanup()

    def test_results_in_input_order_as_the_command_line_converts(self):
        import orlanthe_quovaris.dask as oqd

        for mode in ["book", "row"]:
            with self.subTest(mode=mode):
                by_cli, by_api = tempfile.mkdtemp(dir=self.tmp.name), tempfile.mkdtemp(dir=self.tmp.name)
                single = os.path.join(self.inputs, "book0002.xlsx")
                want = cli("--mode", mode, "-v", "--out", by_cli, self.inputs, single)
                results = oqd.convert([self.inputs, single], by_api, mode, client=self.client)
                self.assertEqual([r.path for r in results],
                                 cli("--print-inputs", self.inputs, single).stdout.decode().splitlines())
                failures = [r.error.replace(by_api, "OUT") for r in results if r.error]
                self.assertEqual(failures, [line.split(": ", 1)[1].replace(by_cli, "OUT")
                                            for line in want.stderr.decode().splitlines()[:-1]])
                self.assertEqual(len(failures), 4, failures)  # two damaged, two names met twice
                self.assertTrue(any("book0004.xlsx: " in line for line in failures), failures)
                self.assertEqual([f.replace(by_api, "OUT") for r in results for f in r.files],
                                 want.stdout.decode().replace(by_cli, "OUT").splitlines())
                self.assertEqual(tree(by_api), tree(by_cli))
                self.assertEqual(results.folder_errors, [])

    def test_conversion_options_as_convert_takes_them(self):
        import orlanthe_quovaris.dask as oqd

        by_cli, by_api = tempfile.mkdtemp(dir=self.tmp.name), tempfile.mkdtemp(dir=self.tmp.name)
        cli("-q", "--mode", "column", "--out", by_cli, "--header-row", "0", "--sheets", "M*;9", "--empty", "null",
            "--format", "json", "--values", "typed", self.inputs)
        results = oqd.convert([self.inputs], by_api, "column", client=self.client, header_row=0, sheets=["M*", 9],
                              empty="null", format="json", values="typed")
        self.assertEqual(tree(by_api), tree(by_cli))
        self.assertTrue(all(name.endswith(".json") for name in tree(by_api)))
        self.assertTrue(any('no worksheet matches "9"' in (r.error or "") for r in results))
        with self.assertRaises(ValueError):
            oqd.convert([self.inputs], by_api, client=self.client, format="csv")

    def test_relative_paths_and_a_missing_output_folder(self):
        import orlanthe_quovaris.dask as oqd

        os.makedirs(os.path.join(self.tmp.name, "rel"))
        here = os.getcwd()
        os.chdir(self.tmp.name)
        try:
            results = oqd.convert("in/book0002.xlsx", "rel", client=self.client)
            with self.assertRaises(FileNotFoundError):
                oqd.convert("in", "nowhere", client=self.client)
        finally:
            os.chdir(here)
        self.assertEqual(results, [("in/book0002.xlsx", ["rel/book0002.yml"], None)])
        self.assertTrue(os.path.exists(os.path.join(self.tmp.name, "rel", "book0002.yml")))

    def test_many_workbooks_read_as_one_dataframe_and_one_bag(self):
        import orlanthe_quovaris as oq
        import orlanthe_quovaris.dask as oqd

        folder = tempfile.mkdtemp(dir=self.tmp.name)
        books = [os.path.join(folder, f"book{i:04}.xlsx") for i in (2, 3, 5)]
        for path, rows in zip(books, [9, 0, 4]):  # one with a header only
            write_xlsx(path, [("Other", [["x"]]), ("Data", [["id", "", "id"]] + [[r, f"t{r}", r * 2]
                                                                              for r in range(rows)])])
        expected = []
        for path in books:
            with oq.open(path) as book:
                expected += list(book.sheets[1].rows())[1:]
        frame = oqd.read_dataframe(books, sheet="Data", block_rows=4)
        self.assertGreater(frame.npartitions, 3)
        got = frame.compute(scheduler=self.client.get)
        self.assertEqual(list(got.columns), ["id", "B", "id_2"])
        self.assertEqual(got.values.tolist(), expected)
        bag = oqd.read_bag(books, sheet=1, block_rows=3)
        self.assertEqual(bag.compute(scheduler=self.client.get),
                         [row for path in books for row in oq.open(path).sheets[1].rows()])
        # Sheets that do not line up are told, not shifted into each other.
        with self.assertRaisesRegex(ValueError, "book0007.xlsx: its header"):
            oqd.read_dataframe(books + [os.path.join(self.inputs, "book0007.xlsx")], sheet=0)
        with self.assertRaises(oq.WorkbookError):
            oqd.read_dataframe([os.path.join(self.inputs, "book0004.xlsx")]).compute(scheduler=self.client.get)


if __name__ == "__main__":
    unittest.main(verbosity=2)
