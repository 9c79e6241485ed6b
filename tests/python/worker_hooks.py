"""Preloaded by the test's own workers: a workbook whose name holds
"crash-worker" takes its worker down (as a reader fault or the kernel's
out-of-memory killer would), and one whose name holds "slow" takes a fifth of
a second longer, so that a run can be stopped in its middle."""

import os
import signal
import time

from orlanthe_quovaris import _batch, _engine

# Loaded again when a worker starts again in the same process.
_convert_batch = getattr(_engine, "unhooked_convert_batch", _engine.convert_batch)
_engine.unhooked_convert_batch = _convert_batch


def convert_batch(name, packed, *args, **options):
    # A workbook at a time, each after what its name asks for; the engine
    # still decides whether the run was stopped before it.
    counts, errors, written = [], {}, {}
    for k, item in enumerate(_batch.unpack(packed)):
        path = item[0]
        if b"crash-worker" in path:
            os.kill(os.getpid(), signal.SIGKILL)
        if b"slow" in os.path.basename(path):
            time.sleep(0.2)
        done, failed, listed = _convert_batch(name, _batch.pack([item]), *args, **options)
        if not done:
            break
        counts += done
        if failed:
            errors[k] = failed[0]
        if listed:
            written[k] = listed[0]
    return counts, errors, written


_engine.convert_batch = convert_batch
