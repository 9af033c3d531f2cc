#!/bin/sh
# Every tool answers --version with its name and the one version number,
# --help with its usage on standard output, and a wrong option with exit
# status 2 and a line that names --help.
#   command_lines.sh VERSION TOOL...
version=$1
shift
status=0
for tool in "$@"; do
  name=${tool##*/}
  out=$("$tool" --version) || { echo "$name --version failed"; status=1; }
  [ "$out" = "$name $version" ] || { echo "$name --version: '$out'"; status=1; }
  "$tool" --help | head -1 | grep -q "^Usage: $name " || { echo "$name --help: no usage"; status=1; }
  err=$("$tool" --no-such-option 2>&1 </dev/null >/dev/null)
  code=$?
  [ $code -eq 2 ] || { echo "$name: a wrong option exits $code"; status=1; }
  [ "$err" = "$name: unknown option --no-such-option
Try '$name --help'." ] || { echo "$name: a wrong option says '$err'"; status=1; }
done
exit $status
