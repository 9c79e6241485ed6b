"""The command line's lists: --files-from (lines, NULs, standard input),
--print-inputs, and the README's recipes for GNU parallel and Slurm run on
this machine as far as they can be."""

import os
import re
import shutil
import subprocess
import tempfile
import unittest

from support import CLI, HANG_GUARD, as_nobody, cli, tree, write_xlsx

README = os.path.join(os.environ.get("OQ_SOURCE_DIR", ""), "README.md")


class FilesFrom(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="oq-lists-")
        self.dir = self.tmp.name
        os.makedirs(os.path.join(self.dir, "folder", "deeper"))
        self.books = []
        for name in ["plain.csv", "with space.csv", "new\nline.csv", "folder/a.xls.csv", "folder/deeper/b.csv"]:
            path = os.path.join(self.dir, name)
            with open(path, "w") as f:
                f.write(f"name,value\n{os.path.basename(name)},1\n")
            self.books.append(path)

    def tearDown(self):
        self.tmp.cleanup()

    def convert(self, *args, **kw):
        out = tempfile.mkdtemp(dir=self.dir, prefix="out")
        run = cli("--out", out, "--ext", "csv", *args, **kw)
        return run, tree(out)

    def test_lists_give_what_the_same_paths_as_arguments_give(self):
        plain, spaced, newline, _, _ = self.books
        folder = os.path.join(self.dir, "folder")
        want_run, want = self.convert(plain, spaced, newline, folder)
        self.assertEqual(want_run.returncode, 0, want_run.stderr)
        self.assertEqual(len(want), 5)

        nul = "\0".join([plain, spaced, newline, folder]) + "\0"
        with open(os.path.join(self.dir, "nul.list"), "w") as f:
            f.write(nul)
        with open(os.path.join(self.dir, "lines.list"), "w") as f:
            f.write(f"{plain}\n\n{spaced}\n{folder}")  # an empty line, no final line end
        cases = {
            "NULs from a file": dict(args=["--files-from", os.path.join(self.dir, "nul.list"), "-0"]),
            "NULs from standard input": dict(args=["-T", "-", "--null"], input=nul.encode()),
            "arguments and a list": dict(args=[plain, "--files-from", "-", "-0"],
                                         input=nul.split("\0", 1)[1].encode()),
        }
        for label, case in cases.items():
            with self.subTest(label):
                run, got = self.convert(*case["args"], input=case.get("input"))
                self.assertEqual(run.returncode, 0, run.stderr)
                self.assertEqual(got, want)
        run, got = self.convert("--files-from", os.path.join(self.dir, "lines.list"))
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertEqual(sorted(got), sorted(k for k in want if "\n" not in k))

    def test_print_inputs_lists_what_a_run_converts_and_converts_nothing(self):
        run = cli("--ext", "csv", "--print-inputs", "-0", self.dir)
        self.assertEqual(run.returncode, 0, run.stderr)
        listed = run.stdout.decode().split("\0")[:-1]
        self.assertEqual(sorted(listed), sorted(self.books))
        self.assertFalse(any(name.endswith(".yml") for name in os.listdir(self.dir)))
        lines = cli("--ext", "csv", "--print-inputs", self.books[0], os.path.join(self.dir, "folder"))
        self.assertEqual(lines.stdout.decode().splitlines(), [self.books[0]] + self.books[3:])

    def test_wrong_lists(self):
        missing = cli("--files-from", os.path.join(self.dir, "missing.list"))
        self.assertEqual(missing.returncode, 2)
        self.assertIn("missing.list: No such file or directory", missing.stderr.decode())
        self.assertEqual(cli("-0", self.books[0]).returncode, 2)
        # An empty list is an empty run, not a mistake (a part of a split list).
        empty = cli("--files-from", "-", input=b"")
        self.assertEqual(empty.returncode, 0, empty.stderr)
        self.assertIn("0 files converted, 0 failed", empty.stderr.decode())

    def test_a_list_that_cannot_be_read(self):
        # Wrong usage, naming the list and the reason; nothing converted. Root
        # reads every file: the runs are nobody's.
        locked = os.path.join(self.dir, "locked.list")
        with open(locked, "wb") as f:
            f.write(os.fsencode(self.books[0]) + b"\n")
        os.chmod(locked, 0)
        os.chmod(self.dir, 0o755)
        cases = [(os.path.join(self.dir, "folder"), "Is a directory"), (locked, "Permission denied")]

        def check():
            for listing, reason in cases:
                run = cli("--files-from", listing)
                self.assertEqual(run.returncode, 2, listing)
                self.assertIn(f"{listing}: {reason}", run.stderr.decode(), listing)
            self.assertFalse(any(name.endswith(".yml") for name in os.listdir(self.dir)))

        as_nobody(self, check)


def readme_block(starting):
    """The README's indented command that starts with `starting`, its lines
    joined where they end in a backslash."""
    with open(README) as f:
        lines = f.read().split("\n")
    for i, line in enumerate(lines):
        if line.startswith("    " + starting):
            block = []
            for more in lines[i:]:
                if not more.startswith("    "):
                    break
                block.append(more[4:])
            return re.sub(r"\\\n\s*", "", "\n".join(block))
    raise AssertionError(f"no recipe starting {starting!r} in the README")


class Recipes(unittest.TestCase):
    """What the README's recipes do, run here: the list made, GNU parallel on
    this machine instead of three hosts (ssh to other hosts is not tried),
    and the Slurm array's parts run one after another as its tasks would
    (sbatch itself needs a Slurm cluster)."""

    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory(prefix="oq-recipes-")
        self.dir = self.tmp.name
        self.reports = os.path.join(self.dir, "reports")
        os.makedirs(os.path.join(self.reports, "2024"))
        for i in range(23):
            folder = self.reports if i % 2 else os.path.join(self.reports, "2024")
            write_xlsx(os.path.join(folder, f"r{i:02}.xlsx"), [("S", [["k", "v"], [i, "x"]])])
        with open(os.path.join(self.reports, "r05.xlsx"), "w") as f:
            f.write("not really a workbook")
        write_xlsx(os.path.join(self.reports, "~r99.xlsx"), [("S", [["k", "v"], [1, 2]])])  # a lock file's name
        self.env = dict(os.environ, PATH=os.path.dirname(CLI) + os.pathsep + os.environ["PATH"])

    def tearDown(self):
        self.tmp.cleanup()

    def shell(self, command):
        return subprocess.run(["bash", "-c", command], cwd=self.dir, env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, check=False, timeout=HANG_GUARD)

    def make_list(self):
        run = self.shell(readme_block("orlanthe-quovaris-cli --print-inputs").replace("/shared/reports",
                                                                                         self.reports))
        self.assertEqual(run.returncode, 0, run.stderr)
        with open(os.path.join(self.dir, "all.list"), "rb") as f:
            listed = f.read().split(b"\0")[:-1]
        self.assertEqual(len(listed), 23)
        return listed

    def test_gnu_parallel(self):
        if not shutil.which("parallel"):
            self.skipTest("GNU parallel is not installed")
        self.make_list()
        command = readme_block("parallel ")
        command = re.sub(r"-S \S+", "-S 1/:", command).replace("-N 200", "-N 5")
        run = self.shell(command)
        self.assertEqual(run.returncode, 1)  # one damaged workbook
        with open(os.path.join(self.dir, "convert.log")) as f:
            exits = [line.split("\t")[6] for line in f.read().splitlines()[1:]]
        self.assertEqual(sorted(exits), ["0"] * 4 + ["1"])
        written = [n for _, _, files in os.walk(self.reports) for n in files if n.endswith(".yml")]
        self.assertEqual(len(written), 22)
        self.assertEqual(run.stderr.decode().count("/r05.xlsx: "), 1)

    def test_slurm_array(self):
        self.make_list()
        split, sbatch = readme_block("split ").split("\n", 1)
        run = self.shell(split.split("#")[0].replace("l/50", "l/4"))
        self.assertEqual(run.returncode, 0, run.stderr)
        task = re.search(r"--wrap '(.*)'", sbatch, re.S).group(1)
        failed = 0
        for part in range(4):
            self.env.update(SLURM_ARRAY_TASK_ID=str(part), SLURM_CPUS_PER_TASK="2")
            run = self.shell(task)
            self.assertIn(run.returncode, (0, 1), run.stderr)
            failed += run.returncode
        self.assertEqual(failed, 1)
        with open(os.path.join(self.dir, "all.list"), "rb") as f:
            books = f.read().split(b"\0")[:-1]
        for book in books:
            output = os.path.splitext(book)[0] + b".yml"
            self.assertEqual(os.path.exists(output), not book.endswith(b"r05.xlsx"), book)


if __name__ == "__main__":
    unittest.main(verbosity=2)
