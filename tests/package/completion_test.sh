#!/usr/bin/env bash
# The bash completion driven as bash drives it (COMP_WORDS, COMP_CWORD) in a
# folder of data sets, forms and files, against the built commands' --help.
#   completion_test.sh COMPLETION BUILD_DIR
set -u
completion=$(realpath "$1")
PATH=$(realpath "$2"):$PATH
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work" || exit 1
mkdir sub
touch ADDR.HDR ADDR.DTA orders.hdr Letter.Frm x.csv data.txt notes.HDR.bak .HIDDEN.HDR sub/INNER.HDR
# shellcheck source=/dev/null
source "$completion" || exit 1

# complete LINE: the replies, sorted, for the cursor at the end of LINE. The
# words are split as bash splits them, at blanks and around = and :.
complete_line() {
  local line=$1
  local spaced=${line//=/ = }
  read -ra COMP_WORDS <<<"${spaced//:/ : }"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  _tabulon
  printf '%s\n' "${COMPREPLY[@]}" | LC_ALL=C sort | paste -sd' '
}

failed=0
# line | expected replies
while IFS='|' read -r line expected; do
  [ -n "$line" ] || continue
  line=${line%"${line##*[! ]}"}; [[ $line == *" ." ]] && line="${line% .} "
  expected=${expected# }
  command -v "${line%% *}" >/dev/null || continue
  got=$(complete_line "$line")
  if [ "$got" != "$expected" ]; then
    echo "FAIL '$line': got '$got', expected '$expected'"
    failed=1
  fi
done <<'CASES'
tabulon -                                | --help --version
tabulon .                                |
tabulon-print .                          | ADDR orders
tabulon-print a                          | ADDR
tabulon-print sub/                       | sub/INNER
tabulon-print ADDR .                     | Letter
tabulon-print --where CITY=X ADDR .      | Letter
tabulon-print --printer ADDR LETTER @    | @printer
tabulon-print ADDR Letter d              | data.txt
tabulon-print --where .                  |
tabulon-print ADDR Letter out.prf .      |
tabulon-print -- -x .                    | Letter
tabulon-export .                         | ADDR orders
tabulon-export ADDR d                    | data.txt
tabulon-import x                         | x.csv
tabulon-import x.csv .                   | ADDR orders
tabulon-import --lengths 1,2 x.csv o     | orders
tabulon-import --from W                  |
tabulon-pdf --paper .                    | a4 a5 c5 c6 dl legal letter no10
tabulon-pdf --paper=l                    | legal letter
tabulon-pdf -o d                         | data.txt
tabulon-pdf --labels 3x10 d              | data.txt
CASES

# Every long option at the head of a --help line is offered.
for command in tabulon tabulon-import tabulon-export tabulon-print tabulon-pdf; do
  command -v "$command" >/dev/null || continue
  want=$("$command" --help | grep -oE '^ +(-[[:alnum:]], )?--[[:alnum:]-]+' | grep -oE -- '--[[:alnum:]-]+' | LC_ALL=C sort -u | paste -sd' ')
  got=$(complete_line "$command --" | tr ' ' '\n' | grep -- '^--' | paste -sd' ')
  if [ -z "$want" ] || [ "$got" != "$want" ]; then
    echo "FAIL $command --: got '$got', expected '$want'"
    failed=1
  fi
done
exit $failed
