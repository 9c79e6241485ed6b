"""orlanthe-quovaris-dask: the command line's batch, spread over a Dask cluster.

Takes the inputs and options of orlanthe-quovaris-cli, scans the folders once
(with the command line's own rules: it asks orlanthe-quovaris-cli for the
list), converts the workbooks on the workers with this package, a task taking
several small ones or one large one, and ends as the command line does: error
lines in the order of the inputs, the summary line, exit status 0, 1, 2 or 130.

Without --scheduler it starts a local cluster of worker processes on this
machine, listening on 127.0.0.1 only. With one, every worker must be able to
import orlanthe_quovaris and reach the workbooks and the output folder under
the same paths; relative paths are made absolute here first.
"""

import argparse
import contextlib
import logging
import os
import signal
import sys
import threading
import time
import warnings

from . import _batch

PROGRAM = "orlanthe-quovaris-dask"
CLI = _batch.CLI

def _parser():
    p = argparse.ArgumentParser(
        prog=PROGRAM,
        description="Converts spreadsheet workbooks into YAML files on a Dask cluster, as "
        f"{CLI} does on one machine. A PATH is a workbook or a folder; a folder is "
        "searched with its sub-folders for workbooks.",
        epilog="Exit status: 0 when every file was converted, 1 when any failed, 2 for a wrong "
        "command line, output folder or scheduler, 130 when interrupted.",
    )
    p.add_argument("paths", nargs="*", metavar="PATH", help="workbooks and folders to convert, in this order")
    p.add_argument("-m", "--mode", default="book", metavar="MODE", help="book, sheet, row or column (default: book)")
    p.add_argument("-o", "--out", metavar="DIR", help="folder for the YAML files (must exist and be shared with "
                   "the workers); without it each file goes beside its workbook")
    p.add_argument("-e", "--ext", default="xl*;ods;fods", metavar="PATTERN",
                   help="extensions of the workbooks a folder is searched for, separated by ';', with wildcards "
                   "* and ? (default: xl*;ods;fods)")
    p.add_argument("--quote-typed", action="store_true",
                   help="double-quote every key and value a YAML reader would take for a number, boolean, "
                   "null or date")
    # The conversion options of the command line, with its words.
    p.add_argument("--header-row", metavar="N", help="the row that gives the keys (default 1); 0: none, the keys "
                   "are the column letters")
    p.add_argument("--skip-rows", metavar="N", help="data rows left out under the header row (default 0)")
    p.add_argument("--sheets", metavar="LIST", help="only these worksheets: names (wildcards * and ?) or positions "
                   "from 1, separated by ';'")
    p.add_argument("--empty", default="keep", metavar="WORD",
                   help='an empty cell: keep ("key: ", the default), omit (no key) or null ("key: ~")')
    p.add_argument("--skip-blank-rows", action="store_true",
                   help="leave out items whose every value is empty (written by default)")
    p.add_argument("--format", default="yaml", metavar="WORD",
                   help="yaml (default), json (an array a file) or jsonl (an object a line)")
    # The sheets' layout.
    p.add_argument("--skip-hidden", action="store_true",
                   help="leave out hidden worksheets, rows and columns (a hidden first row still gives the keys)")
    p.add_argument("--fill-merged", action="store_true",
                   help="every cell of a merged area shows its top-left cell's text")
    p.add_argument("--values", default="text", metavar="WORD",
                   help="text: the texts the cells show (the default); typed: each value as a scalar of its type "
                   "(numbers, true/false, ISO 8601 dates and times, null)")
    p.add_argument("-T", "--files-from", metavar="FILE",
                   help='also convert the paths listed in FILE, one a line ("-": standard input)')
    p.add_argument("-0", "--null", action="store_true", help="the --files-from list is separated by NUL characters")
    p.add_argument("-s", "--scheduler", metavar="ADDRESS",
                   help="the Dask scheduler to use (tcp://host:8786); without it a local cluster is started")
    p.add_argument("-w", "--workers", type=int, metavar="N",
                   help="worker processes of the local cluster (default: one per core this process may use)")
    p.add_argument("--dashboard", metavar="ADDRESS",
                   help="open the local cluster's dashboard at ADDRESS (host:port; a port alone listens on "
                   "127.0.0.1 only), or with --scheduler print the address of the scheduler's; without it "
                   "no dashboard is opened")
    p.add_argument("-q", "--quiet", action="store_true", help="no summary; failures only")
    p.add_argument("-v", "--verbose", action="store_true", help="list every YAML file written on standard output")
    return p


def _conversion_options(args):
    """The conversion options of the command line's words: (options, None),
    or (None, the usage line) for a wrong one, worded as the command line's."""
    from . import conversion_options

    def count(text, default):
        if text is None:
            return default
        return int(text) if text.isascii() and text.isdigit() and len(text) <= 9 else None

    header_row, skip_rows = count(args.header_row, 1), count(args.skip_rows, 0)
    if header_row is None:
        return None, "--header-row needs a row number, or 0 for no header row"
    if skip_rows is None:
        return None, "--skip-rows needs a number of 0 or more"
    sheets = None
    if args.sheets is not None:
        sheets = [e for e in args.sheets.split(";") if e]
        if not sheets:
            return None, "--sheets needs a worksheet name or number"
    if args.empty not in ("keep", "omit", "null"):
        return None, f"unknown --empty '{args.empty}' (keep, omit or null)"
    if args.format not in ("yaml", "json", "jsonl"):
        return None, f"unknown --format '{args.format}' (yaml, json or jsonl)"
    if args.values not in ("text", "typed"):
        return None, f"unknown values '{args.values}' (text or typed)"
    return conversion_options(header_row, skip_rows, sheets, args.empty, args.skip_blank_rows, args.format,
                              args.skip_hidden, args.fill_merged, args.values), None


def _usage(message):
    sys.stderr.write(f"{PROGRAM}: {message}\nTry '{PROGRAM} --help' for more information.\n")
    return 2


def _error(message):
    sys.stderr.write(f"{PROGRAM}: {message}\n")
    return 2


def _read_list(name, nul):
    stream = sys.stdin.buffer if name == "-" else open(name, "rb")
    try:
        data = stream.read()
    finally:
        if stream is not sys.stdin.buffer:
            stream.close()
    return [p for p in data.split(b"\0" if nul else b"\n") if p]


def _plural(n, one, many):
    return f"{n} {one if n == 1 else many}"


def summary_line(converted, failed, written, seconds, interrupted=False, not_converted=0):
    """The command line's closing line."""
    s = "interrupted: " if interrupted else ""
    s += f"{_plural(converted, 'file', 'files')} converted, {failed} failed, "
    if interrupted:
        s += f"{not_converted} not converted, "
    return s + f"{_plural(written, 'output file', 'output files')} written in {seconds:.1f} s"


def _default_workers():
    try:
        return max(1, len(os.sched_getaffinity(0)))
    except AttributeError:
        return os.cpu_count() or 1


def _loopback(address):
    """ADDRESS of --dashboard with 127.0.0.1 where it names no host."""
    host, _, port = address.rpartition(":")
    return f"{host or '127.0.0.1'}:{port}" if port.isdigit() else address


def _connect_timeout():
    import dask

    return dask.config.get("distributed.comm.timeouts.connect")


def _no_worker_timeout():
    import dask
    from dask.utils import parse_timedelta

    return parse_timedelta(dask.config.get("orlanthe-quovaris.no-worker-timeout", "30s"))


def _client(args):
    import dask
    from distributed import Client, LocalCluster

    if args.scheduler:
        return Client(args.scheduler, timeout=_connect_timeout()), None
    # Every port on 127.0.0.1, the web servers of the scheduler and the
    # workers too (they answer health checks even without a dashboard, and
    # listen on every interface unless told); a dashboard only when asked.
    dashboard = {"dashboard": False, "dashboard_address": "127.0.0.1:0"}
    if args.dashboard:
        dashboard = {"dashboard": True, "dashboard_address": _loopback(args.dashboard)}
    cluster = LocalCluster(n_workers=args.workers or _default_workers(), threads_per_worker=1, processes=True,
                           host="127.0.0.1", dashboard_address=None, scheduler_kwargs=dashboard,
                           worker_dashboard_address="127.0.0.1:0",
                           preload=[*dask.config.get("distributed.worker.preload", []),
                                    "orlanthe_quovaris._local_worker"],
                           silence_logs=logging.CRITICAL)
    try:
        return Client(cluster), cluster
    except BaseException:
        cluster.close()
        raise


class _Interrupted(Exception):
    pass


class _Signals:
    """SIGINT and SIGTERM while the run is on: the first stops it, a second
    stops waiting for the running tasks. The handlers before are put back."""

    def __init__(self):
        self.count = 0
        self._old = {}

    def __enter__(self):
        if threading.current_thread() is threading.main_thread():
            for sig in (signal.SIGINT, signal.SIGTERM):
                self._old[sig] = signal.signal(sig, self._handle)
        return self

    def _handle(self, signum, frame):
        self.count += 1

    def __exit__(self, *exc):
        for sig, handler in self._old.items():
            signal.signal(sig, handler)
        return False


@contextlib.contextmanager
def _quiet_libraries():
    """A worker lost and its task rerun is Dask's business: the lines on
    standard error are the conversion's, as the command line's are. So are
    the warnings of the libraries underneath about their own future. The
    caller's settings come back afterwards."""
    # Dask's logging configuration, made on import, gives some of its
    # loggers levels of their own ("distributed.client": warning).
    import distributed  # noqa: F401

    # asyncio's too: what the client's event loop leaves behind (see program()).
    names = ["distributed", "asyncio"] + [n for n in logging.root.manager.loggerDict if n.startswith("distributed.")]
    loggers = [logging.getLogger(n) for n in names]
    levels = [logger.level for logger in loggers]
    for logger in loggers:
        if logger in loggers[:2] or logger.level:
            logger.setLevel(logging.CRITICAL)
    try:
        with warnings.catch_warnings():
            warnings.filterwarnings("ignore", category=DeprecationWarning)
            yield
    finally:
        for logger, level in zip(loggers, levels):
            logger.setLevel(level)


@contextlib.contextmanager
def _environment_kept():
    """The local cluster's worker processes start with Dask's logging quiet
    (they write to this terminal, and a worker lost is Dask's business); the
    nanny also sets variables of its own for them in this process. The
    caller's environment comes back afterwards."""
    saved = dict(os.environ)
    os.environ["DASK_LOGGING__DISTRIBUTED"] = "critical"
    try:
        yield
    finally:
        if dict(os.environ) != saved:
            os.environ.clear()
            os.environ.update(saved)


class _Progress:
    """On a terminal: how far the run is, on one line of standard error that
    the error lines and the summary replace."""

    def __init__(self, enabled, total):
        self.enabled, self.total, self.width = enabled, total, 0
        self.last = 0.0

    def show(self, done, failed, force=False):
        if not self.enabled:
            return
        now = time.monotonic()
        if not force and now - self.last < 0.1:
            return
        self.last = now
        text = f"[{done}/{self.total}] converted" + (f", {failed} failed" if failed else "")
        try:
            columns = os.get_terminal_size(sys.stderr.fileno()).columns or 80
        except OSError:
            columns = 80
        text = text[: max(1, columns - 1)]
        pad = max(0, self.width - len(text))
        sys.stderr.write("\r" + text + " " * pad + ("\r" + text if pad else ""))
        sys.stderr.flush()
        self.width = len(text)

    def clear(self):
        if self.enabled and self.width:
            sys.stderr.write("\r" + " " * self.width + "\r")
            sys.stderr.flush()
            self.width = 0


def _check_workers(client):
    """None when every worker can import this package, or the line that
    says which cannot."""
    answers = client.run(_batch.import_probe(), on_error="return")
    for worker, answer in sorted(answers.items()):
        if answer is not None:
            reason = answer if isinstance(answer, str) else _batch.one_line(answer)
            return (f"the worker {worker} cannot import orlanthe_quovaris ({reason}); start the workers "
                    "with the Python that has the package (python -m distributed.cli.dask_worker from its "
                    "environment) or give them its path")
    return None


def run(args):
    from . import MODES, _engine, _fs, _hold_folders

    began = time.monotonic()
    if args.mode not in MODES:
        return _usage(f"unknown mode '{args.mode}' (book, sheet, row or column)")
    if args.workers is not None and args.workers < 1:
        return _usage("--workers needs a number of 1 or more")
    if args.workers is not None and args.scheduler:
        return _usage("--workers is for the local cluster; the scheduler's cluster has its own workers")
    if not args.ext:
        return _usage("--ext needs an extension, such as xlsx or xl*")
    if args.null and not args.files_from:
        return _usage("-0 needs --files-from")
    if not args.paths and not args.files_from:
        return _usage("no workbook or folder given")
    options, problem = _conversion_options(args)
    if problem:
        return _usage(problem)
    if args.out is not None:
        problem = _engine.output_folder_problem(_fs(args.out))
        if problem:
            return _error(f"{args.out}: {problem}")
    cli = _batch.find_cli(sys.argv[0] if sys.argv and sys.argv[0] else None)
    if not cli:
        return _error(f"{CLI} is needed beside this program, in the package or on PATH")
    listed = []
    if args.files_from:
        try:
            listed = _read_list(args.files_from, args.null)
        except OSError as e:
            return _error(f"{args.files_from}: {e.strerror}")

    with _Signals() as signals, _quiet_libraries(), _environment_kept():
        try:
            inputs, lines = _batch.scan(cli, [os.fsencode(p) for p in args.paths] + listed, args.ext)
        except _batch.BatchError as e:
            if not signals.count:
                return _error(str(e))
            # Ctrl-C reached the scan too: nothing was converted.
            inputs, lines = [], []
        problems = 0
        for text, note in lines:
            problems += 0 if note else 1
            if not (note and args.quiet):
                sys.stderr.buffer.write(PROGRAM.encode() + b": " + text + b"\n")
        sys.stderr.flush()
        plan = _batch.Plan(_engine, inputs, None if args.out is None else _fs(args.out), options["format"])
        progress = _Progress(not args.quiet and sys.stderr.isatty(), len(plan))
        counts = {"converted": 0, "failed": 0, "written": 0}

        def each(index, outcome):
            if outcome.converted is None:
                return
            if outcome.errors:
                progress.clear()
                for line in outcome.errors:
                    sys.stderr.buffer.write(PROGRAM.encode() + b": " + os.fsencode(line) + b"\n")
                sys.stderr.flush()
            if outcome.files:
                progress.clear()
                for path in outcome.files:
                    sys.stdout.buffer.write(os.fsencode(path) + b"\n")
                sys.stdout.flush()
            counts["written"] += outcome.count
            counts["failed" if outcome.errors else "converted"] += 1
            progress.show(counts["converted"] + counts["failed"], counts["failed"], index + 1 == len(plan))

        client = cluster = None
        interrupted = False
        holds = []
        try:
            if plan and not signals.count:
                # Other runs into the output folders (a command line, a window)
                # wait for this one; its workers convert without a lock.
                def waiting(folder):
                    if sys.stderr.isatty() and not args.quiet:
                        progress.clear()
                        sys.stderr.write(f"{PROGRAM}: waiting: another run is writing into {os.fsdecode(folder)}\n")

                holds = _hold_folders([os.path.dirname(item[1]) or b"." for item in plan.items], waiting,
                                      lambda: signals.count > 0) or []
            if plan and not signals.count:
                try:
                    client, cluster = _client(args)
                except Exception as e:  # noqa: BLE001 - a malformed address, a refused or lost connection
                    if signals.count:
                        raise _Interrupted() from e  # Ctrl-C reached the workers as they started
                    if not args.scheduler:
                        return _error(f"cannot start the local cluster: {_batch.one_line(e)}")
                    return _error(f"cannot reach the scheduler {args.scheduler}: {_batch.one_line(e)}")
                if args.dashboard:
                    sys.stderr.write(f"{PROGRAM}: dashboard: {client.dashboard_link}\n")
                problem = None if signals.count else _check_workers(client)
                if problem:
                    return _error(problem)
                if not signals.count:
                    batch = _batch.Run(client, plan, args.mode, args.quote_typed, args.verbose,
                                       _no_worker_timeout(), options)
                    batch.execute(each, lambda: signals.count > 0, lambda: signals.count > 1)
                    interrupted = batch.stopped
            interrupted = interrupted or signals.count > 0
        except _Interrupted:
            interrupted = True
        except _batch.BatchError as e:
            progress.clear()
            return _error(str(e))
        finally:
            progress.clear()
            if client is not None:
                client.close()
            if cluster is not None:
                cluster.close()
            for hold in holds:
                hold.release()
    failed = counts["failed"] + problems
    if not args.quiet:
        not_converted = len(plan) - counts["converted"] - counts["failed"]
        line = summary_line(counts["converted"], failed, counts["written"], time.monotonic() - began, interrupted,
                            not_converted)
        sys.stderr.write(f"{PROGRAM}: {line}\n")
    if interrupted:
        return 130
    return 1 if failed else 0


def main(argv=None):
    args = _parser().parse_args(argv)
    return run(args)


def program():
    """The program's entry: main() in a process of its own, whose settings
    need not come back afterwards."""
    # A Dask client's event loop, closed on a busy machine just as one of its
    # timers fired, leaves a future whose TimeoutError asyncio reports when
    # the future is collected, as late as the interpreter's exit: a line on
    # standard error after the summary.
    logging.getLogger("asyncio").setLevel(logging.CRITICAL)
    return main()


if __name__ == "__main__":
    sys.exit(program())
