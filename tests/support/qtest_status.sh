#!/bin/bash
# Runs a QtTest program and passes its status on, except that a run with a
# skipped test function and no failure ends with 77, which ctest counts as
# skipped (QtTest itself ends with 0 then).
set -o pipefail
log=$(mktemp "${TMPDIR:-/tmp}/oq-qtest-XXXXXX") || exit 1
trap 'rm -f "$log"' EXIT
"$@" 2>&1 | tee "$log"
status=${PIPESTATUS[0]}
if [ "$status" -eq 0 ] && grep -q '^SKIP   : ' "$log"; then status=77; fi
exit "$status"
