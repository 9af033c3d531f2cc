#!/bin/sh
# check_format.sh SOURCE: clang-format --dry-run --Werror over every C++ file
# of the tree (the tracked ones in a git checkout, else all but the build
# directories). Fails when clang-format is missing: scripts/ensure-packages
# test installs it.
set -eu
cd "$1"
if ! command -v clang-format >/dev/null; then
  echo "clang-format not found: run scripts/ensure-packages test" >&2
  exit 1
fi
list() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.h'
  else
    find . -path './build*' -prune -o \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}
list | xargs -0 clang-format --dry-run --Werror
