#!/usr/bin/env bash
# Fails when a C++ file of the repository differs from the house style in .clang-format.
set -euo pipefail
cd "$(dirname "$0")/.."
# The house style is clang-format 14's (Debian 12); Debian 13 has 17, which formats this tree the
# same way.
FORMAT=""
for candidate in clang-format-14 clang-format-17; do
  if command -v "$candidate" >/dev/null; then FORMAT="$candidate"; break; fi
done
if [ -z "$FORMAT" ]; then
  echo "check-format: neither clang-format-14 nor clang-format-17 is installed" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git ls-files -z '*.cpp' '*.h'
else
  find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 "$FORMAT" --dry-run --Werror
