#!/bin/sh
# Through the built tools: each example data set exported and imported again
# with the lengths the export reports is the same three files byte for byte
# (the computed fields of REMIND as ordinary columns);
# the CSV goes to standard output with "-", the report to standard error.
#   round_trip.sh EXAMPLES_DIR IMPORT_TOOL EXPORT_TOOL
set -eu
examples=$1
import=$2
export=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$scratch"
status=0
for set in ADDR ORDERS REMIND; do
  "$export" "$examples/$set" - >"$set.csv" 2>report
  lengths=$(sed -n 's/.*--lengths //p' report)
  "$import" --lengths "$lengths" "$set.csv" COPY >/dev/null
  for ext in HDR DTA INX; do
    cmp "$examples/$set.$ext" "COPY.$ext" || status=1
  done
  rm -f COPY.*
done
"$import" --help >/dev/null && "$export" --help >/dev/null || status=1
if "$import" /dev/zero Z 2>/dev/null; then status=1; fi
if "$export" NONE out.csv 2>/dev/null; then status=1; fi
[ ! -e out.csv ] || status=1
exit $status
