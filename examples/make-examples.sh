#!/bin/sh
# Rebuilds the example data sets from their CSV files. The lengths are given
# so that the forms' field references keep fitting when the data changes.
#
#   make-examples.sh [path/to/tabulon-import]
#
# Without a path it takes the tool of the source tree's build (build/), else
# the one installed beside these examples (PREFIX/bin for
# PREFIX/share/tabulon/examples), else tabulon-import on PATH.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
if [ $# -gt 0 ]; then
  tool=$1
elif [ -x "$here/../build/tabulon-import" ]; then
  tool=$here/../build/tabulon-import
elif [ -x "$here/../../../bin/tabulon-import" ]; then
  tool=$here/../../../bin/tabulon-import
else
  tool=$(command -v tabulon-import || echo tabulon-import)
fi
if [ ! -x "$tool" ]; then
  echo "make-examples.sh: $tool not found; build it first (make build) or install it" >&2
  exit 1
fi

#                          FIRST LAST COMPANY STREET STREET2 ZIP CITY
"$tool" --force --lengths 12,16,28,28,28,8,16 "$here/addr.csv" "$here/ADDR"
#                          ORDERNO DATE CUSTOMER STREET CITY ITEM QTY# PRICE# AMOUNT#
"$tool" --force --lengths 6,10,28,30,24,30,4,8,9 "$here/orders.csv" "$here/ORDERS"
#                    CUSTNO CUSTOMER STREET CITY DATE ARTICLE QTY# PRICE# AMOUNT#
# (sorted by customer, so that tabulon-print --group-by CUSTNO finds each
# customer's lines together; TOTAL# is computed: invlines.fields)
"$tool" --force --lengths 5,28,30,24,10,30,4,8,9 --fields "$here/invlines.fields" \
  --sort CUSTNO "$here/invlines.csv" "$here/INVLINES"
# The reminder letter's computed fields come from reminders.fields; the date
# of the letter is fixed so that the set comes out the same each time.
#                          GENDER FIRST LAST STREET ZIP CITY BALANCE# DUE CUSTNO
"$tool" --force --lengths 1,10,12,20,5,12,8,10,5 --fields "$here/reminders.fields" \
  --today 2027-01-15 "$here/reminders.csv" "$here/REMIND"
