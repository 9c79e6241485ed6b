"""Loaded first by each worker process of orlanthe-quovaris-dask's own local
cluster. Ctrl-C in the terminal reaches the whole process group: the program
stops the run and lets the running tasks end, so the workers leave the signal
to it. Their standard error is the terminal's too, where Dask's tracebacks of
a worker shutting down would come between the conversion's lines."""

import os
import signal

try:
    signal.signal(signal.SIGINT, signal.SIG_IGN)
except ValueError:  # not the main thread: nothing to leave to the program
    pass
_null = os.open(os.devnull, os.O_WRONLY)
os.dup2(_null, 2)
os.close(_null)
