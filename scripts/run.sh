#!/usr/bin/env bash
# Builds (installing missing packages) and opens the window.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/bin/orlanthe-quovaris "$@"
