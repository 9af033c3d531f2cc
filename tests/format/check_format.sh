#!/bin/sh
# check_format.sh [--fix] SOURCE FOLDER...: clang-format --dry-run --Werror
# over every C++ file of the tree: the tracked ones in a git checkout, else
# those in the FOLDERs (a build directory may sit anywhere in an unpacked
# tree). With --fix (make format) the same files are reformatted in place.
# Fails when clang-format is missing: scripts/ensure-packages test installs
# it.
set -eu
mode="--dry-run --Werror"
if [ "${1:-}" = "--fix" ]; then
  mode="-i"
  shift
fi
cd "$1"
shift
if ! command -v clang-format >/dev/null; then
  echo "clang-format not found: run scripts/ensure-packages test" >&2
  exit 1
fi
list() {
  if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    git ls-files -z -- '*.cpp' '*.h'
  else
    find "$@" \( -name '*.cpp' -o -name '*.h' \) -print0
  fi
}
# shellcheck disable=SC2086 # $mode is one or two options
list "$@" | xargs -0 clang-format $mode
