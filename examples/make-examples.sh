#!/bin/sh
# Rebuilds the example data sets from their CSV files. The lengths are given
# so that the forms' field references keep fitting when the data changes.
#
#   examples/make-examples.sh [path/to/tabulon-import]
set -eu
here=$(cd "$(dirname "$0")" && pwd)
tool=${1:-"$here/../build/tabulon-import"}
if [ ! -x "$tool" ]; then
  echo "make-examples.sh: $tool not found; build it first (make build)" >&2
  exit 1
fi

#                          FIRST LAST COMPANY STREET STREET2 ZIP CITY
"$tool" --force --lengths 12,16,28,28,28,8,16 "$here/addr.csv" "$here/ADDR"
#                          ORDERNO DATE CUSTOMER STREET CITY ITEM QTY# PRICE# AMOUNT#
"$tool" --force --lengths 6,10,28,30,24,30,4,8,9 "$here/orders.csv" "$here/ORDERS"
