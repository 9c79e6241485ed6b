"""The script orlanthe-quovaris-cli of a pip installation: the command line
that pip's build put into this package."""

import os
import sys


def main():
    program = os.path.join(os.path.dirname(os.path.abspath(__file__)), "bin", "orlanthe-quovaris-cli")
    if not os.access(program, os.X_OK):
        sys.stderr.write(f"orlanthe-quovaris-cli: {program} is missing; reinstall the package\n")
        return 2
    os.execv(program, [program, *sys.argv[1:]])
    return 2  # not reached
