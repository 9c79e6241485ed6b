"""orlanthe-quovaris-dask: the command line's batch, spread over a Dask cluster.

Takes the inputs and options of orlanthe-quovaris-cli, scans the folders once
(with the command line's own rules: it asks orlanthe-quovaris-cli for the
list), converts each workbook as one task on the workers with this package,
and ends as the command line does: error lines in the order of the inputs,
the summary line, exit status 0, 1, 2 or 130.

Without --scheduler it starts a local cluster of worker processes on this
machine. With one, every worker must be able to import orlanthe_quovaris and
reach the workbooks and the output folder under the same paths.
"""

import argparse
import io
import logging
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import warnings

PROGRAM = "orlanthe-quovaris-dask"
CLI = "orlanthe-quovaris-cli"

# What the command line's scan says about a folder without matching files: a
# note, not a failure.
_NOTE = re.compile(rb": no files named .* here or below \(see --ext\)$")


def _convert_task(planned, mode, quote_typed, list_written):
    """One workbook, on a worker: (number of files written, the files when
    listed, error lines)."""
    from . import _run

    # The program holds the output folders for the whole run: its workers
    # convert side by side rather than one at a time.
    files, errors = _run(planned, mode, quote_typed, lock=False)
    return len(files), (files if list_written else []), errors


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
    p.add_argument("-T", "--files-from", metavar="FILE",
                   help='also convert the paths listed in FILE, one a line ("-": standard input)')
    p.add_argument("-0", "--null", action="store_true", help="the --files-from list is separated by NUL characters")
    p.add_argument("-s", "--scheduler", metavar="ADDRESS",
                   help="the Dask scheduler to use (tcp://host:8786); without it a local cluster is started")
    p.add_argument("-w", "--workers", type=int, metavar="N",
                   help="worker processes of the local cluster (default: one per core this process may use)")
    p.add_argument("-q", "--quiet", action="store_true", help="no summary; failures only")
    p.add_argument("-v", "--verbose", action="store_true", help="list every YAML file written on standard output")
    return p


def _usage(message):
    sys.stderr.write(f"{PROGRAM}: {message}\nTry '{PROGRAM} --help' for more information.\n")
    return 2


def _find_cli():
    beside = os.path.join(os.path.dirname(os.path.realpath(sys.argv[0])), CLI)
    if os.access(beside, os.X_OK):
        return beside
    return shutil.which(CLI)


def _read_list(name, nul):
    stream = sys.stdin.buffer if name == "-" else open(name, "rb")
    try:
        data = stream.read()
    finally:
        if stream is not sys.stdin.buffer:
            stream.close()
    return [p for p in data.split(b"\0" if nul else b"\n") if p]


def _scan(cli, args, listed):
    """The workbooks of the run as the command line finds them, and the
    number of folder problems (each printed as an error line)."""
    with tempfile.NamedTemporaryFile(prefix="oq-inputs-") as named:
        named.write(b"".join(os.fsencode(p) + b"\0" for p in args.paths))
        named.write(b"".join(p + b"\0" for p in listed))
        named.flush()
        run = subprocess.run([cli, "--print-inputs", "-0", "--ext", args.ext, "--files-from", named.name],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
    if run.returncode not in (0, 1):
        sys.stderr.write(run.stderr.decode(errors="replace"))
        raise SystemExit(2)
    problems = 0
    prefix = CLI.encode() + b": "
    for line in run.stderr.splitlines():
        text = line[len(prefix):] if line.startswith(prefix) else line
        note = bool(_NOTE.search(text))
        problems += 0 if note else 1
        if not (note and args.quiet):
            sys.stderr.buffer.write(PROGRAM.encode() + b": " + text + b"\n")
    sys.stderr.flush()
    return [p for p in run.stdout.split(b"\0") if p], problems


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


def _client(args):
    from distributed import Client, LocalCluster

    # A worker lost and its task rerun is Dask's business: the lines on
    # standard error are the conversion's, as the command line's are. So are
    # the warnings of the libraries underneath about their own future (one
    # of the event loop's, two lines long, came now and then).
    logging.getLogger("distributed").setLevel(logging.CRITICAL)
    warnings.filterwarnings("ignore", category=DeprecationWarning)
    os.environ.setdefault("DASK_LOGGING__DISTRIBUTED", "critical")
    if args.scheduler:
        return Client(args.scheduler, timeout="30s"), None
    _quiet_worker_processes()
    cluster = LocalCluster(n_workers=args.workers or _default_workers(), threads_per_worker=1, processes=True,
                           dashboard_address=None, silence_logs=logging.CRITICAL)
    return Client(cluster), cluster


def _quiet_worker_processes():
    """The local cluster's worker processes, also those started again after
    one was lost, write to this process's standard error: Dask's own failures
    while they shut down (a traceback, no program name) would come between
    the conversion's lines. They get /dev/null there; this program's lines go
    on to the real standard error through a copy of it."""
    sys.stderr.flush()
    real = os.dup(2)
    null = os.open(os.devnull, os.O_WRONLY)
    os.dup2(null, 2)
    os.close(null)
    sys.stderr = io.TextIOWrapper(io.FileIO(real, "w"), encoding=sys.stderr.encoding, errors=sys.stderr.errors,
                                  line_buffering=True)


def run(args):
    from distributed import as_completed

    from . import MODES, _engine, _fs

    began = time.monotonic()
    if args.mode not in MODES:
        return _usage(f"unknown mode '{args.mode}' (book, sheet, row or column)")
    if args.workers is not None and args.workers < 1:
        return _usage("--workers needs a number of 1 or more")
    if not args.ext:
        return _usage("--ext needs an extension, such as xlsx or xl*")
    if args.null and not args.files_from:
        return _usage("-0 needs --files-from")
    if not args.paths and not args.files_from:
        return _usage("no workbook or folder given")
    if args.out is not None:
        problem = _engine.output_folder_problem(_fs(args.out))
        if problem:
            sys.stderr.write(f"{PROGRAM}: {args.out}: {problem}\n")
            return 2
    cli = _find_cli()
    if not cli:
        sys.stderr.write(f"{PROGRAM}: {CLI} is needed beside this program or on PATH\n")
        return 2
    listed = []
    if args.files_from:
        try:
            listed = _read_list(args.files_from, args.null)
        except OSError as e:
            sys.stderr.write(f"{PROGRAM}: {args.files_from}: {e.strerror}\n")
            return 2

    inputs, problems = _scan(cli, args, listed)
    plan = _engine.plan(inputs, None if args.out is None else _fs(args.out))

    converted = failed = written = printed = 0
    interrupted = False
    client = cluster = None
    futures = []
    holds = []
    try:
        if plan:
            from . import _hold_folders

            def waiting(folder):
                if sys.stderr.isatty() and not args.quiet:
                    sys.stderr.write(f"{PROGRAM}: waiting: another run is writing into {os.fsdecode(folder)}\n")

            holds = _hold_folders([os.path.dirname(p[1]) or b"." for p in plan], waiting)
            try:
                client, cluster = _client(args)
            except (OSError, TimeoutError) as e:
                sys.stderr.write(f"{PROGRAM}: cannot reach the scheduler {args.scheduler}: {e}\n")
                return 2
            futures = client.map(_convert_task, plan, mode=args.mode, quote_typed=args.quote_typed,
                                 list_written=args.verbose, pure=False)
        # Results come as the tasks end and are printed in the order of the
        # inputs, whichever worker was quicker.
        index = {future.key: i for i, future in enumerate(futures)}
        done = {}
        finished = as_completed(futures, with_results=True, raise_errors=False) if futures else ()
        for future, result in finished:
            i = index[future.key]
            if isinstance(result, BaseException):
                # The task itself failed (its worker died too often, or cannot
                # import this package): the workbook counts as failed.
                reason = f"not converted: the cluster's task failed: {type(result).__name__}: {result}"
                result = (0, [], [f"{os.fsdecode(plan[i][0])}: {reason}"])
            done[i] = result
            future.release()
            while printed in done:
                count, files, errors = done.pop(printed)
                for line in errors:
                    sys.stderr.buffer.write(PROGRAM.encode() + b": " + os.fsencode(line) + b"\n")
                sys.stderr.flush()
                for path in files:
                    sys.stdout.buffer.write(os.fsencode(path) + b"\n")
                if files:
                    sys.stdout.flush()
                written += count
                if errors:
                    failed += 1
                else:
                    converted += 1
                printed += 1
    except KeyboardInterrupt:
        interrupted = True
        if client is not None:
            client.cancel(futures[printed:])
    finally:
        if client is not None:
            client.close()
        if cluster is not None:
            cluster.close()
        for hold in holds:
            hold.release()
    failed += problems
    if not args.quiet:
        line = summary_line(converted, failed, written, time.monotonic() - began, interrupted, len(plan) - printed)
        sys.stderr.write(f"{PROGRAM}: {line}\n")
    if interrupted:
        return 130
    return 1 if failed else 0


def main(argv=None):
    args = _parser().parse_args(argv)
    return run(args)


if __name__ == "__main__":
    sys.exit(main())
