"""`pip wheel --no-build-isolation` from a virtual environment on the system's
packages, as the README shows it, and the wheel in a fresh environment of its
own: it imports and converts as the command line does. The build goes through
this build's CMake folder (OQ_CMAKE_BUILD_DIR), so the wheel's module must be
the very module the CMake build made."""

import hashlib
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
import zipfile

from support import cli, tree

BUILD = os.environ.get("OQ_BUILD_DIR", "")
SOURCE = os.environ.get("OQ_SOURCE_DIR", "")


def run(*args, **kw):
    done = subprocess.run(args, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, check=False, **kw)
    if done.returncode != 0:
        raise AssertionError(f"{' '.join(map(str, args))} failed:\n{done.stdout.decode()[-3000:]}")
    return done.stdout.decode()


class Wheel(unittest.TestCase):
    def test_the_wheel_installs_and_converts_in_a_fresh_environment(self):
        try:
            import ensurepip  # noqa: F401  (python3-venv)
        except ImportError:
            self.skipTest("python3-venv is not installed")
        with tempfile.TemporaryDirectory(prefix="oq-wheel-") as tmp:
            # A copy of what pip reads, so that the checkout stays as it is.
            source = os.path.join(tmp, "source")
            os.makedirs(source)
            for name in ["pyproject.toml", "setup.py", "README.md"]:
                shutil.copy(os.path.join(SOURCE, name), source)
            shutil.copytree(os.path.join(SOURCE, "python"), os.path.join(source, "python"),
                            ignore=shutil.ignore_patterns("*.egg-info", "__pycache__"))

            builder = os.path.join(tmp, "builder")
            run(sys.executable, "-m", "venv", "--system-site-packages", builder)
            wheels = os.path.join(tmp, "wheels")
            env = dict(os.environ, OQ_CMAKE_BUILD_DIR=BUILD, PIP_NO_INDEX="1")
            run(os.path.join(builder, "bin", "pip"), "wheel", "--no-build-isolation", "--no-deps", "-w", wheels,
                source, env=env, cwd=tmp)
            (wheel,) = os.listdir(wheels)
            with zipfile.ZipFile(os.path.join(wheels, wheel)) as z:
                names = z.namelist()
                (module,) = [n for n in names if n.startswith("orlanthe_quovaris/_engine.") and n.endswith(".so")]
                packed = hashlib.sha256(z.read(module)).hexdigest()
            self.assertIn("orlanthe_quovaris/__init__.pyi", names)
            self.assertIn("orlanthe_quovaris/bin/orlanthe-quovaris-cli", names)
            self.assertIn("orlanthe_quovaris/py.typed", names)
            with open(os.path.join(BUILD, "python", module), "rb") as f:
                self.assertEqual(packed, hashlib.sha256(f.read()).hexdigest())

            fresh = os.path.join(tmp, "fresh")
            run(sys.executable, "-m", "venv", fresh)
            run(os.path.join(fresh, "bin", "pip"), "install", "--no-index", os.path.join(wheels, wheel),
                env=dict(os.environ, PIP_NO_INDEX="1"))
            self.assertTrue(os.path.exists(os.path.join(fresh, "bin", "orlanthe-quovaris-dask")))

            book = os.path.join(tmp, "Book.csv")
            with open(book, "w") as f:
                f.write("when,zip\n18:15,01234\n")
            # The command line comes with it, for the cluster program's scan
            # and as a program of its own.
            scan = run(os.path.join(fresh, "bin", "orlanthe-quovaris-cli"), "--print-inputs", book,
                       env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
            self.assertEqual(scan, book + "\n")
            by_cli, by_wheel = os.path.join(tmp, "cli"), os.path.join(tmp, "wheel")
            os.makedirs(by_cli)
            os.makedirs(by_wheel)
            cli("-q", "--quote-typed", "--out", by_cli, book)
            probe = ("import sys, orlanthe_quovaris as oq; from orlanthe_quovaris import _batch; "
                     "print(oq.__file__); print(oq.convert(sys.argv[1], sys.argv[2], quote_typed=True)); "
                     "print(_batch.find_cli())")
            out = run(os.path.join(fresh, "bin", "python"), "-c", probe, book, by_wheel, cwd=tmp,
                      env={k: v for k, v in os.environ.items() if k != "PYTHONPATH"})
            self.assertTrue(out.splitlines()[0].startswith(fresh), out)
            self.assertTrue(out.splitlines()[2].startswith(fresh), out)
            self.assertEqual(tree(by_wheel), tree(by_cli))


if __name__ == "__main__":
    unittest.main(verbosity=2)
