#!/bin/sh
# Through the built tools: computed fields made by tabulon-import --fields
# are printed by tabulon-print like any field, a line that is empty drops
# out, and a fields file or value that does not work leaves no data set.
#   computed_fields.sh IMPORT_TOOL PRINT_TOOL EXPORT_TOOL
set -eu
import=$1
print=$2
export=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
status=0
fail() {
  printf '%s\n' "$*"
  status=1
}

printf 'GENDER,LAST,BALANCE#,DUE,CUSTNO\nF,M\303\274ller,1234.56,2027-02-15,7\nM,Schmidt,0,2027-03-01,8\nF,Lang,0.1,2027-02-28,7\nM,Ott,0.2,2027-01-31,7\n' >cust.csv
cat >cust.fields <<'FIELDS'
; a reminder letter
SALUTE = IF(GENDER = "F", "Sehr geehrte Frau ", "Sehr geehrter Herr ") & LAST & ","
AMOUNT = TEXT(BALANCE#, "#,##0.00 ¤¤", "de_DE")
US = TEXT(BALANCE#, "¤#,##0.00", "en_US")
DUEDE = TEXT(DATEVALUE(DUE, "yyyy-MM-dd"), "d. MMMM yyyy", "de_DE")
TOTAL# = GROUPSUM(BALANCE#, CUSTNO)
REMIND = IF(BALANCE# > 0, "Bitte zahlen Sie " & AMOUNT & " bis " & DUEDE & ".", "")
FIELDS
# The form: a reference at the end of each line; the last line before the
# rule holds only REMIND.
printf '|-6\\\r\nBetrag |-7\\\r\nUSD |-8\\\r\nF\204llig |-9\\\r\nSumme |-10\\\r\n|-11\\\r\n--\r\n\\\r\n\032' >CUST.FRM
"$import" --fields cust.fields cust.csv CUST >/dev/null
tr -d '\r' <CUST.HDR | tr '\n' ' ' | grep -q 'CUSTNO 1 SALUTE 27 AMOUNT 12 US 9 DUEDE 16 TOTAL# 7 REMIND 51' ||
  fail "the header does not list the computed fields after the CSV's"
got=$("$print" CUST CUST - 2>/dev/null | iconv -f CP437 -t UTF-8 | tr -d '\r\032' |
  sed 's/\xc2\xa0/ /g; s/ *$//' | grep -v '^$')
want='Sehr geehrte Frau Müller,
Betrag 1.234,56 EUR
USD $1,234.56
Fällig 15. Februar 2027
Summe 1234.86
Bitte zahlen Sie 1.234,56 EUR bis 15. Februar 2027.
--
Sehr geehrter Herr Schmidt,
Betrag 0,00 EUR
USD $0.00
Fällig 1. März 2027
Summe 0
--
Sehr geehrte Frau Lang,
Betrag 0,10 EUR
USD $0.10
Fällig 28. Februar 2027
Summe 1234.86
Bitte zahlen Sie 0,10 EUR bis 28. Februar 2027.
--
Sehr geehrter Herr Ott,
Betrag 0,20 EUR
USD $0.20
Fällig 31. Januar 2027
Summe 1234.86
Bitte zahlen Sie 0,20 EUR bis 31. Januar 2027.
--'
[ "$got" = "$want" ] || fail "the letters are
$got
wanted
$want"
# Selected and exported like any field.
got=$("$print" --where 'TOTAL#>1000' CUST CUST - 2>/dev/null | tr -d '\r' | grep -c '^Sehr')
[ "$got" = 3 ] || fail "--where on a computed field selected $got letters, not 3"
"$export" CUST cust-out.csv >/dev/null 2>&1
head -1 cust-out.csv | grep -q 'SALUTE,AMOUNT,US,DUEDE,TOTAL#,REMIND' ||
  fail "the export does not write the computed fields as columns"

# Refusals: the message names the place, the status is 1, no data set.
refused() {
  what=$1
  fields=$2
  expect=$3
  printf '%s\n' "$fields" >bad.fields
  rm -f BAD.HDR BAD.DTA BAD.INX
  if "$import" --fields bad.fields cust.csv BAD >/dev/null 2>err.txt; then
    fail "$what: accepted"
  elif [ -e BAD.HDR ] || [ -e BAD.DTA ] || [ -e BAD.INX ]; then
    fail "$what: a data set was written"
  elif ! grep -qF -- "$expect" err.txt; then
    fail "$what: the message
$(cat err.txt)
does not say: $expect"
  fi
}
refused "an unknown field" 'X = BALANCE * 2' \
  'bad.fields, line 1, column 5: there is no field BALANCE (did you mean BALANCE#?)'
printf 'GENDER,LAST,BALANCE#,DUE,CUSTNO\nF,A,1,2027-02-30,7\n' >cust.csv
refused "a bad date" 'D = DATEVALUE(DUE, "yyyy-MM-dd")' \
  'line 2, field 6 (D): DATEVALUE cannot read the text "2027-02-30" as a date of the form yyyy-MM-dd'
exit $status
