"""Runs the tests of one module as `unittest.main(verbosity=2)` would, and
ends with status 77, which ctest counts as skipped, when tests were skipped and
none failed: a missing corpus or tool must not look like a pass.

usage: run_suite.py MODULE
"""

import sys
import unittest

SKIPPED = 77


def main():
    suite = unittest.defaultTestLoader.loadTestsFromName(sys.argv[1])
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful():
        return 1
    if result.skipped:
        for test, why in result.skipped:
            print(f"SKIPPED {test}: {why}")
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
