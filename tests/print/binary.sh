#!/bin/sh
# The executable itself: standard output, the summary on standard error and
# the exit status for a run, a refused file and a wrong command line; a
# signal stops it without touching the old OUTPUT.
#   binary.sh EXAMPLES_DIR TOOL
set -eu
examples=$1
tool=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cd "$examples"

# Waits until the command's test holds (a loaded machine may start a run
# late), for at most 20 s.
until_true() {
  n=0
  until eval "$1"; do
    n=$((n + 1))
    [ $n -lt 200 ] || return 1
    sleep 0.1
  done
}

"$tool" ADDR LETTER > "$scratch/out" 2> "$scratch/err"
[ "$(cat "$scratch/err")" = "Printed 25 of 25 records." ]
"$tool" ADDR LETTER "$scratch/file" 2> /dev/null
cmp "$scratch/out" "$scratch/file"

status=0
"$tool" ADDR NOSUCH "$scratch/file" 2> "$scratch/err" || status=$?
[ $status -eq 1 ]
[ "$(cat "$scratch/err")" = "tabulon-print: NOSUCH.FRM: File not found (error 53)" ]
cmp "$scratch/out" "$scratch/file"

status=0
"$tool" --bogus ADDR LETTER 2> /dev/null || status=$?
[ $status -eq 2 ]

# A pipe whose reader does not read holds the run in a write until the
# signal ends it: the summary says so, status 1. The set names ADDR's 25
# records 200 times, more than the pipe holds.
cp ADDR.HDR ADDR.DTA LETTER.FRM "$scratch"/
live=$(( $(wc -c < ADDR.INX) - 18 ))
i=0
while [ $i -lt 200 ]; do head -c $live ADDR.INX; i=$((i + 1)); done > "$scratch/ADDR.INX"
tail -c 18 ADDR.INX >> "$scratch/ADDR.INX"
cd "$scratch"
mkfifo fifo
exec 3<> fifo
status=0
"$tool" ADDR LETTER fifo 2> err &
pid=$!
until_true 'ls -l /proc/$pid/fd 2>/dev/null | grep -q fifo'
sleep 0.3
kill -TERM $pid
wait $pid || status=$?
exec 3>&-
[ $status -eq 1 ]
grep -q '^Printed [0-9]* of [0-9]* records before stopped\.$' err

# A printer command that ends without reading all is a printer fault with
# its message and status 1, not a silent end by SIGPIPE (the 5000 letters
# are more than a pipe holds); a line saying where to go on may follow.
status=0
TABULON_PRINTER='|true' "$tool" --printer ADDR LETTER @printer 2> err || status=$?
[ $status -eq 1 ]
[ "$(head -n 1 err)" = "tabulon-print: printer |true: Printer fault (error 25)" ]

# A stop in the middle of a split run: one signal ends the run after the
# record in hand, two end the process at once (here while the record's
# command runs, which takes no SIGTERM, so that the first signal leaves it
# running); either way no hidden file is left and every split file there
# is whole (its record and the end byte).
for signals in 1 2; do
  rm -rf out command
  status=0
  "$tool" --split 'out/{#}.prf' --each 'echo $$ > command; trap "" TERM; sleep 1' ADDR LETTER 2> err &
  pid=$!
  until_true '[ -s command ]'
  kill -TERM $pid
  [ $signals -eq 1 ] || { sleep 0.1; kill -TERM $pid; }
  wait $pid || status=$?
  if [ $signals -eq 1 ]; then
    [ $status -eq 1 ]
    grep -q '^Printed [0-9]* of [0-9]* records before stopped\.$' err
  else
    [ $status -eq 143 ]
    # The command did not outlive the job (a zombie waits only for init).
    command=$(cat command)
    until_true 'state=$(sed "s/.*) //" "/proc/$command/stat" 2>/dev/null | cut -c1); [ -z "$state" ] || [ "$state" = Z ]'
  fi
  [ -z "$(find . -name '.tabulon-*')" ]
  for f in out/*.prf; do
    [ -e "$f" ] || continue
    [ "$(tail -c 1 "$f" | od -An -c | tr -d ' ')" = 032 ]
  done
done
