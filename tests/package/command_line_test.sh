#!/usr/bin/env bash
# tabulon's command line: --help and --version alone, everything else
# refused with one line that names --help, before any terminal is needed.
#   command_line_test.sh TABULON VERSION
set -u
tabulon=$1 version=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

trim() {
  local s=$1
  s=${s#"${s%%[! ]*}"}
  printf '%s' "${s%"${s##*[! ]}"}"
}

failed=0
# arguments | status | standard output (a grep -E pattern; empty: none) | standard error lines
while IFS='|' read -r args status out errlines; do
  [ -n "$args" ] || continue
  args=$(trim "$args") status=$(trim "$status") out=$(trim "$out") errlines=$(trim "$errlines")
  read -ra argv <<<"$args"
  "$tabulon" "${argv[@]}" </dev/null >"$work/out" 2>"$work/err"
  got=$?
  problem=
  [ "$got" = "$status" ] || problem="status $got"
  if [ -z "$out" ]; then
    [ -s "$work/out" ] && problem+=" printed on standard output"
  else
    grep -qE -- "$out" "$work/out" || problem+=" standard output lacks '$out'"
  fi
  [ "$(wc -l <"$work/err")" = "$errlines" ] || problem+=" $(wc -l <"$work/err") lines on standard error"
  if [ "$status" = 2 ]; then
    grep -q -- "--help" "$work/err" || problem+=" the error does not name --help"
  fi
  if [ -n "$problem" ]; then
    echo "FAIL tabulon $args:$problem"
    sed 's/^/  /' "$work/out" "$work/err"
    failed=1
  fi
done <<CASES
--help             | 0 | ^Usage: tabulon\$                | 0
--version          | 0 | ^tabulon ${version//./\\.}\$     | 0
-h                 | 2 |                                  | 1
--help --version   | 2 |                                  | 1
--version x        | 2 |                                  | 1
--helpx            | 2 |                                  | 1
ADDR               | 2 |                                  | 1
CASES

# A --help that cannot be written is a failure, not a silent success.
if [ -e /dev/full ]; then
  "$tabulon" --help >/dev/full 2>/dev/null
  [ $? = 1 ] || { echo "FAIL tabulon --help >/dev/full: not exit 1"; failed=1; }
fi
exit $failed
