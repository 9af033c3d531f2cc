#!/bin/sh
# Through the built tools: amounts written with a decimal comma, imported
# with --decimal-comma and sorted by value, are selected and ordered by
# value when printed.
#   decimal_comma.sh IMPORT_TOOL PRINT_TOOL
set -eu
import=$1
print=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
printf 'NAME;BETRAG#\r\nAnn;-5,00\r\nBob;1.234,56\r\nCy;12,50\r\nDee;999,99\r\nEd;2.000\r\n' >pay.csv
printf '|-1\\ |-2\\\r\n\\\r\n\032' >PAY.FRM
status=0
if "$import" pay.csv PAY 2>/dev/null; then
  echo "decimal-comma amounts were taken without --decimal-comma"
  status=1
fi
"$import" --decimal-comma --sort 'BETRAG#' pay.csv PAY >/dev/null
check() {
  want=$1
  shift
  got=$("$print" "$@" PAY PAY - 2>/dev/null | tr -d '\r\032' | tr -s ' ')
  if [ "$got" != "$want" ]; then
    printf 'tabulon-print %s:\n%s\nwanted:\n%s\n' "$*" "$got" "$want"
    status=1
  fi
}
check "Bob 1234.56
Ed 2000" --where 'BETRAG#>1000'
check "Ann -5.00
Cy 12.50
Dee 999.99
Bob 1234.56
Ed 2000"
exit $status
