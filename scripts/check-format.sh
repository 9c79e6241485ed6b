#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it with
# the project's .clang-format, naming each file and the first lines that differ.
# Fix with: scripts/check-format.sh --fix
set -uo pipefail
cd "$(dirname "$0")/.."

fix=0
[ "${1:-}" = "--fix" ] && fix=1

tool=$(command -v clang-format-14 || command -v clang-format || true)
if [ -z "$tool" ]; then
  echo "clang-format is not installed (scripts/install-deps.sh installs it); formatting not checked"
  exit 77
fi
if ! git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  echo "not a git checkout: the tracked files are unknown; formatting not checked"
  exit 77
fi

mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
diffs=$(mktemp)
trap 'rm -f "$diffs"' EXIT
bad=0
for f in "${files[@]}"; do
  [ -f "$f" ] || continue
  if [ $fix = 1 ]; then
    "$tool" -i --style=file "$f"
  elif ! "$tool" --style=file "$f" | diff -u "$f" - >"$diffs" 2>&1; then
    echo "$f differs from clang-format:"
    head -20 "$diffs"
    bad=1
  fi
done
[ $bad = 0 ] && [ $fix = 0 ] && echo "${#files[@]} C++ files as clang-format has them"
exit $bad
