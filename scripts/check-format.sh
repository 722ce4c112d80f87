#!/usr/bin/env bash
# Checks that every C++ source and header of the project is formatted as
# .clang-format says, changing nothing: lists each file that differs and
# fails when there is one. Build folders and the fuzz corpus are not sources.
#   CLANG_FORMAT=clang-format-14   the formatter to run (default clang-format)
set -euo pipefail
cd "$(dirname "$0")/.."
formatter="${CLANG_FORMAT:-clang-format}"
if ! command -v "$formatter" > /dev/null; then
  echo "check-format: $formatter is not installed" >&2
  exit 1
fi
mapfile -d '' files < <(git ls-files -z -- '*.cpp' '*.h')
status=0
for file in "${files[@]}"; do
  if ! "$formatter" --dry-run --Werror "$file" > /dev/null 2>&1; then
    echo "not formatted: $file"
    status=1
  fi
done
exit "$status"
