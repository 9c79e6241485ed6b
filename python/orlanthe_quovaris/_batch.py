"""A batch of workbooks on a Dask cluster, shared by the program
orlanthe-quovaris-dask and the module orlanthe_quovaris.dask: the command
line's folder scan, its output plan, tasks sized to their work, and a run that
ends with one outcome per workbook whatever the cluster does."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import uuid

CLI = "orlanthe-quovaris-cli"

# What the command line's scan says about a folder without matching files: a
# note, not a failure.
_NOTE = re.compile(rb": no files named .* here or below \(see --ext\)$")

# A task takes workbooks until their files add up to this many bytes or this
# many workbooks: small ones then cost tens of milliseconds a task, which the
# scheduler's few milliseconds a task do not outweigh; a larger workbook runs
# alone.
GROUP_BYTES = 256 << 10
GROUP_BOOKS = 64
# Enough tasks for every worker thread to take several, so that the last
# tasks of a run do not leave threads idle for long.
TASKS_PER_THREAD = 4


class BatchError(RuntimeError):
    """The run cannot go on (no worker, no command line, a scheduler lost);
    str() is one line."""


# Runs whose workers were told to stop: a task of one converts nothing more.
_stopped = set()


def stop_run(run_id, dask_worker=None):
    """On a worker (through Client.run): the run's tasks stop before their
    next workbook."""
    _stopped.add(run_id)


def convert_group(run_id, planned, mode, quote_typed, list_written):
    """On a worker: the planned workbooks one after the other, each
    (number of files written, the files when listed, error lines), until the
    run is stopped; the workbooks left out were not touched."""
    from . import _engine

    outcomes = []
    for item in planned:
        if run_id in _stopped:
            break
        # The program holds the output folders for the whole run (see
        # cluster.run): the workers convert side by side, not one at a time.
        written, errors = _engine.convert_planned(*item, mode, bool(quote_typed), True, False)  # wait, lock
        outcomes.append((len(written), [os.fsdecode(p) for p in written] if list_written else [],
                         [os.fsdecode(e) for e in errors]))
    return outcomes


def import_probe():
    """A function for Client.run that tells whether a worker can import the
    package: None, or the reason. Made here so that it travels by value: a
    worker without the package could not load it by name."""

    def probe():
        try:
            import orlanthe_quovaris._engine  # noqa: F401
        except Exception as e:  # noqa: BLE001 - any reason is the answer
            return f"{type(e).__name__}: {e}"
        return None

    return probe


def find_cli(beside=None):
    """The command line: beside `beside` (a program's own path), in this
    package (where pip installs it), or on PATH; None when there is none."""
    places = [os.path.dirname(os.path.realpath(beside))] if beside else []
    places.append(os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin"))
    for place in places:
        path = os.path.join(place, CLI)
        if os.access(path, os.X_OK) and os.path.isfile(path):
            return path
    return shutil.which(CLI)


def scan(cli, paths, ext):
    """The workbooks of `paths` (bytes, in order) as the command line finds
    them, and its lines about the folders: [(line without the program's
    name, is a note)]."""
    with tempfile.NamedTemporaryFile(prefix="oq-inputs-") as named:
        named.write(b"".join(p + b"\0" for p in paths))
        named.flush()
        run = subprocess.run([cli, "--print-inputs", "-0", "--ext", ext, "--files-from", named.name],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if run.returncode not in (0, 1):
        raise BatchError(run.stderr.decode(errors="replace").strip().splitlines()[0]
                         if run.stderr.strip() else f"{CLI} failed with status {run.returncode}")
    prefix = CLI.encode() + b": "
    lines = []
    for line in run.stderr.splitlines():
        text = line[len(prefix):] if line.startswith(prefix) else line
        lines.append((text, bool(_NOTE.search(text))))
    return [p for p in run.stdout.split(b"\0") if p], lines


def _absolute(path, cwd):
    # Joined, not normalised: "link/.." means what the file system says.
    return path if path.startswith(b"/") else cwd + b"/" + path


def _stem(path):
    name_start = path.rfind(b"/") + 1
    dot = path.rfind(b".")
    return path[:dot] if dot > name_start else path


class Plan:
    """The command line's output plan for `inputs`, with every path made
    absolute for the workers, whose working folder is not this process's;
    lines and files come back in the words the command line would use."""

    def __init__(self, engine, inputs, out_dir):
        cwd = os.fsencode(os.getcwd())
        shown = engine.plan(inputs, out_dir)
        work = engine.plan([_absolute(p, cwd) for p in inputs], None if out_dir is None else _absolute(out_dir, cwd))
        self.items = []
        self._renames = []
        for (s_in, s_out, s_refusal), (w_in, w_out, w_refusal) in zip(shown, work):
            # A refusal names another workbook too: the shown plan's words.
            refusal = s_refusal if s_refusal and w_refusal else w_refusal
            self.items.append((w_in, w_out, refusal))
            renames = [(os.fsdecode(_stem(w)), os.fsdecode(_stem(s))) for w, s in ((w_in, s_in), (w_out, s_out))
                       if w != s]
            self._renames.append(renames)
        self.sizes = []
        for w_in, _, refusal in self.items:
            try:
                self.sizes.append(0 if refusal else os.stat(w_in).st_size)
            except OSError:
                self.sizes.append(0)

    def __len__(self):
        return len(self.items)

    def shown(self, index, text):
        for absolute, given in self._renames[index]:
            text = text.replace(absolute, given)
        return text

    def groups(self, threads):
        """Runs of workbooks in input order, each one task's work."""
        most = max(1, min(GROUP_BOOKS, -(-len(self.items) // max(1, threads * TASKS_PER_THREAD))))
        groups, current, size = [], [], 0
        for i, bytes_ in enumerate(self.sizes):
            if current and (size + bytes_ > GROUP_BYTES or len(current) >= most):
                groups.append(current)
                current, size = [], 0
            current.append(i)
            size += bytes_
        if current:
            groups.append(current)
        return groups


def one_line(error):
    """The reason Dask gives for a failed task, as one line."""
    text = " ".join(str(error).split())
    name = type(error).__name__
    return f"{name}: {text}" if text else name


class Outcome:
    """A workbook's end: files written (their number, and the paths when
    listed), error lines; `converted` is None for a workbook the run never
    got to."""

    __slots__ = ("count", "files", "errors", "converted")

    def __init__(self, count=0, files=(), errors=(), converted=True):
        self.count, self.files, self.errors, self.converted = count, list(files), list(errors), converted


class Run:
    """One batch on a client's cluster. `each(index, outcome)` is called in
    input order as outcomes become known; `stop_requested()` is asked while
    waiting (the run then stops: queued workbooks are left, running tasks
    end their workbook); `hard_stop()` gives up waiting for them."""

    POLL = 0.02

    def __init__(self, client, plan, mode, quote_typed, list_written, no_worker_timeout=30.0):
        self.client, self.plan = client, plan
        self.mode, self.quote_typed, self.list_written = mode, quote_typed, list_written
        self.no_worker_timeout = no_worker_timeout
        self.run_id = uuid.uuid4().hex[:16]
        self.outcomes = {}
        self.stopped = False
        self._serial = 0
        # Workbooks whose own task failed: a worker that dies takes down the
        # tasks waiting on it too, so each gets a last try alone, once
        # nothing else runs.
        self._suspects = []
        self._alone = set()

    def _submit(self, indexes):
        self._serial += 1
        future = self.client.submit(convert_group, self.run_id, [self.plan.items[i] for i in indexes],
                                    self.mode, self.quote_typed, self.list_written,
                                    key=f"oq-convert-{self.run_id}-{self._serial}", pure=False)
        self._groups[future.key] = (future, indexes)
        return future

    def _stop_workers(self):
        try:
            self.client.run(stop_run, self.run_id, on_error="ignore")
        except Exception:  # noqa: BLE001 - a worker gone meanwhile has nothing to stop
            pass

    def _failed(self, indexes, reason):
        for i in indexes:
            line = f"{os.fsdecode(self.plan.items[i][0])}: not converted: the cluster's task failed: {reason}"
            self.outcomes[i] = Outcome(errors=[line], converted=False)

    def execute(self, each, stop_requested=lambda: False, hard_stop=lambda: False):
        from distributed import as_completed

        self._groups = {}
        threads = sum(self.client.nthreads().values()) or 1
        pending = as_completed([self._submit(g) for g in self.plan.groups(threads)])
        shown = 0
        no_worker_since = None
        next_check = time.monotonic() + 1
        try:
            while shown < len(self.plan):
                batch = pending.next_batch(block=False) if pending.has_ready() else []
                for future in batch:
                    _, indexes = self._groups.pop(future.key)
                    if future.status == "finished":
                        results = future.result()
                        for i, (count, files, errors) in zip(indexes, results):
                            self.outcomes[i] = Outcome(count, [self.plan.shown(i, f) for f in files],
                                                       [self.plan.shown(i, e) for e in errors])
                        # Left out by a stopped task: never touched.
                        for i in indexes[len(results):]:
                            self.outcomes[i] = Outcome(converted=None)
                    elif self.stopped:
                        for i in indexes:
                            self.outcomes[i] = Outcome(converted=None)
                    elif len(indexes) > 1:
                        # One workbook may have taken its workers down with it:
                        # the others get a task each, so that only it fails.
                        pending.update([self._submit([i]) for i in indexes])
                    elif indexes[0] not in self._alone:
                        self._suspects.append(indexes[0])
                    else:
                        reason = one_line(future.exception()) if future.status == "error" else "it was cancelled"
                        self._failed(indexes, reason)
                    future.release()
                if not self._groups and self._suspects:
                    if self.stopped:
                        for i in self._suspects:
                            self.outcomes[i] = Outcome(converted=None)
                        self._suspects.clear()
                    else:
                        i = min(self._suspects)
                        self._suspects.remove(i)
                        self._alone.add(i)
                        pending.add(self._submit([i]))
                while shown in self.outcomes:
                    each(shown, self.outcomes[shown])
                    shown += 1
                if batch:
                    continue
                if not self.stopped and stop_requested():
                    self.stopped = True
                    self._stop_workers()
                if self.stopped and hard_stop():
                    break
                now = time.monotonic()
                if now >= next_check:
                    next_check = now + 1
                    if self.stopped:
                        self._stop_workers()  # also those that joined since
                    if self.client.nthreads():
                        no_worker_since = None
                    elif no_worker_since is None:
                        no_worker_since = now
                    elif now - no_worker_since >= self.no_worker_timeout:
                        raise BatchError(f"no live worker for {self.no_worker_timeout:g} s; "
                                         "the workers died or none is connected to the scheduler")
                time.sleep(self.POLL)
        finally:
            left = [f for f, _ in self._groups.values() if not f.done()]
            if left:
                self.client.cancel(left)
            self._groups.clear()
        return shown
