#!/bin/sh
# Rebuilds the example data sets from their CSV files in a scratch copy and
# compares them byte for byte with the committed ones.
#   examples_current.sh EXAMPLES_DIR TOOL
set -eu
examples=$1
tool=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cp "$examples"/*.csv "$examples"/*.fields "$examples"/make-examples.sh "$scratch"/
"$scratch"/make-examples.sh "$tool" >/dev/null
status=0
for f in "$examples"/*.HDR "$examples"/*.DTA "$examples"/*.INX; do
  if ! cmp "$f" "$scratch/$(basename "$f")"; then
    echo "$(basename "$f") differs from what make-examples.sh builds" >&2
    status=1
  fi
done
exit $status
