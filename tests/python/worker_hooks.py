"""Preloaded by the test's own workers: a workbook whose name holds
"crash-worker" takes its worker down (as a reader fault or the kernel's
out-of-memory killer would), and one whose name holds "slow" takes a fifth of
a second longer, so that a run can be stopped in its middle."""

import os
import signal
import time

from orlanthe_quovaris import _engine

# Loaded again when a worker starts again in the same process.
_convert_planned = getattr(_engine, "unhooked_convert_planned", _engine.convert_planned)
_engine.unhooked_convert_planned = _convert_planned


def convert_planned(path, *args):
    if b"crash-worker" in path:
        os.kill(os.getpid(), signal.SIGKILL)
    if b"slow" in os.path.basename(path):
        time.sleep(0.2)
    return _convert_planned(path, *args)


_engine.convert_planned = convert_planned
