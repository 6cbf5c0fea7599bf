#!/usr/bin/env bash
# Checks that every C++ file of the repository is laid out as .clang-format
# says, with clang-format 14 (Debian 12's). Lists the files that differ and
# fails; changes nothing. scripts/format-check.sh --fix rewrites them instead.
set -euo pipefail
cd "$(dirname "$0")/.."

formatter=clang-format-14
command -v "$formatter" >/dev/null || { echo "$formatter is missing: bash scripts/setup.sh test" >&2; exit 2; }

mapfile -t files < <(git ls-files -- '*.cpp' '*.h')
if [ "${1:-}" = --fix ]; then
  "$formatter" -i --style=file "${files[@]}"
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  "$formatter" --style=file --dry-run -Werror "$f" >/dev/null 2>&1 || differ+=("$f")
done
if ((${#differ[@]})); then
  printf 'not formatted: %s\n' "${differ[@]}" >&2
  echo "${#differ[@]} of ${#files[@]} files differ from .clang-format (scripts/format-check.sh --fix)" >&2
  exit 1
fi
echo "All ${#files[@]} files formatted."
