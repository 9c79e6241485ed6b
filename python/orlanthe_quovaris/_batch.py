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
# many workbooks, and a run of small ones is cut into a few tasks for each
# worker thread: the scheduler's and the transfers' milliseconds a task are then
# paid a few times a run, not once for every few dozen workbooks, and what a
# workbook costs beyond its conversion is a few bytes in a task. A workbook
# larger than GROUP_BYTES runs alone.
GROUP_BYTES = 1 << 20
GROUP_BOOKS = 1024
# Enough tasks for every worker thread to take several, so that the last
# tasks of a run do not leave threads idle for long.
TASKS_PER_THREAD = 4


class BatchError(RuntimeError):
    """The run cannot go on (no worker, no command line, a scheduler lost);
    str() is one line."""


def pack(items):
    """Planned workbooks (input, output, refusal) as one task argument."""
    return b"".join(b"%s\0%s\0%s\0" % item for item in items)


def unpack(packed):
    """The items that pack() made `packed` of."""
    fields = packed.split(b"\0")[:-1]
    return [tuple(fields[i:i + 3]) for i in range(0, len(fields), 3)]


def stop_run(run_id, dask_worker=None):
    """On a worker (through Client.run): the run's tasks stop before their
    next workbook."""
    from . import _engine

    _engine.stop_batch(run_id)


def convert_group(run_id, packed, mode, quote_typed, list_written, options=None):
    """On a worker: the packed workbooks one after the other until the run is
    stopped, as (files written by each workbook converted, {position: error
    lines}, {position: files written when listed}); the workbooks left out
    were not touched. options: the conversion options
    (orlanthe_quovaris.conversion_options())."""
    from . import _engine

    # The program holds the output folders for the whole run (see
    # cluster.run): the workers convert side by side, not one at a time.
    return _engine.convert_batch(run_id, packed, mode, bool(quote_typed), bool(list_written), **(options or {}))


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

    def __init__(self, engine, inputs, out_dir, format="yaml"):
        cwd = os.fsencode(os.getcwd())
        work_inputs = [_absolute(p, cwd) for p in inputs]
        work_out = None if out_dir is None else _absolute(out_dir, cwd)
        work = engine.plan(work_inputs, work_out, format)
        # Paths given whole, as a folder scan of an absolute folder gives
        # them, need no second plan in the words given.
        self._given = None
        if work_inputs != inputs or work_out != out_dir:
            self._given = engine.plan(inputs, out_dir, format)
            for i, ((_, _, s_refusal), (w_in, w_out, w_refusal)) in enumerate(zip(self._given, work)):
                # A refusal names another workbook too: the shown plan's words.
                if s_refusal and w_refusal:
                    work[i] = (w_in, w_out, s_refusal)
        self.items = work
        self.sizes = []
        for w_in, _, refusal in self.items:
            try:
                self.sizes.append(0 if refusal else os.stat(w_in).st_size)
            except OSError:
                self.sizes.append(0)

    def __len__(self):
        return len(self.items)

    def shown(self, index, text):
        if self._given is None:
            return text
        (s_in, s_out, _), (w_in, w_out, _) = self._given[index], self.items[index]
        for absolute, given in ((w_in, s_in), (w_out, s_out)):
            if absolute != given:
                text = text.replace(os.fsdecode(_stem(absolute)), os.fsdecode(_stem(given)))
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


def finished_result(future):
    """A task's result; None where it failed, and where it finished on a
    worker that died before the result was fetched: fetching it then runs it
    again, and may fail as any task does (KilledWorker)."""
    if future.status != "finished":
        return None
    try:
        return future.result()
    except Exception:  # noqa: BLE001 - failed like any task, and handled as one
        return None


class Run:
    """One batch on a client's cluster. `each(index, outcome)` is called in
    input order as outcomes become known; `stop_requested()` is asked while
    waiting (the run then stops: queued workbooks are left, running tasks
    end their workbook); `hard_stop()` gives up waiting for them."""

    POLL = 0.02

    def __init__(self, client, plan, mode, quote_typed, list_written, no_worker_timeout=30.0, options=None):
        self.client, self.plan = client, plan
        self.mode, self.quote_typed, self.list_written = mode, quote_typed, list_written
        self.options = options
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

    def _submit(self, groups):
        """One message to the scheduler for all of `groups`: a submit each
        would also send it the calling code's source every time."""
        keys = []
        for _ in groups:
            self._serial += 1
            keys.append(f"oq-convert-{self.run_id}-{self._serial}")
        packs = [pack([self.plan.items[i] for i in indexes]) for indexes in groups]
        # The scheduler is sent the source of the code that submits, for its
        # dashboard: the caller's, found past this package's frames, and not
        # this module's, whose reading and tokenizing would cost a run a
        # tenth of a second and more.
        import dask

        option = "distributed.diagnostics.computations.ignore-modules"
        with dask.config.set({option: [*dask.config.get(option, []), __package__]}):
            futures = self.client.map(convert_group, [self.run_id] * len(groups), packs, key=keys, pure=False,
                                      mode=self.mode, quote_typed=self.quote_typed,
                                      list_written=self.list_written, options=self.options)
        for future, indexes in zip(futures, groups):
            self._groups[future.key] = (future, indexes)
        return futures

    def _finished(self, indexes, result):
        counts, errors, written = result
        shown = self.plan.shown
        for k, i in enumerate(indexes[:len(counts)]):
            outcome = Outcome(counts[k])
            if k in errors:
                outcome.errors = [shown(i, os.fsdecode(e)) for e in errors[k]]
            if k in written:
                outcome.files = [shown(i, os.fsdecode(f)) for f in written[k]]
            self.outcomes[i] = outcome
        # Left out by a stopped task: never touched.
        for i in indexes[len(counts):]:
            self.outcomes[i] = Outcome(converted=None)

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
        pending = as_completed(self._submit(self.plan.groups(threads)))
        shown = 0
        no_worker_since = None
        next_check = time.monotonic() + 1
        try:
            while shown < len(self.plan):
                batch = pending.next_batch(block=False) if pending.has_ready() else []
                for future in batch:
                    _, indexes = self._groups.pop(future.key)
                    result = finished_result(future)
                    if result is not None:
                        self._finished(indexes, result)
                    elif self.stopped:
                        for i in indexes:
                            self.outcomes[i] = Outcome(converted=None)
                    elif len(indexes) > 1:
                        # One workbook may have taken its workers down with it:
                        # the others get a task each, so that only it fails.
                        pending.update(self._submit([[i] for i in indexes]))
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
                        pending.add(self._submit([[i]])[0])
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
