#!/usr/bin/env bash
# scripts/ensure-packages against fake dpkg-query, apt-get, sudo and id: what
# it installs, how, and what it says where it cannot.
#   ensure_packages_test.sh SCRIPT
set -u
script=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir "$bin"

# dpkg-query -W -f=FORMAT PKG...: "PKG:ii " for those listed in $work/installed.
cat >"$bin/dpkg-query" <<'FAKE'
#!/bin/bash
shift 2
status=0
for p in "$@"; do
  if grep -qx -- "$p" "$WORK/installed"; then printf '%s:ii  ' "$p"; else status=1; fi
done
exit $status
FAKE
cat >"$bin/apt-get" <<'FAKE'
#!/bin/bash
echo "${AS:-root}${DEBIAN_FRONTEND:+ $DEBIAN_FRONTEND} apt-get $*" >>"$WORK/log"
FAKE
# sudo -n VAR=VALUE... COMMAND...: runs it when SUDO=ok, else fails as a
# sudo that wants a password does. Without -n it would have asked.
cat >"$bin/sudo" <<'FAKE'
#!/bin/bash
[ "$1" = -n ] || { echo "sudo asked for a password" >&2; exit 1; }
shift
[ "$SUDO" = ok ] || { echo "sudo: a password is required" >&2; exit 1; }
env=()
while [[ $1 == *=* ]]; do env+=("$1"); shift; done
AS=sudo exec env -u DEBIAN_FRONTEND "${env[@]}" "$@"
FAKE
printf '#!/bin/bash\necho "$UID_"\n' >"$bin/id"
chmod +x "$bin"/*
# The fakes' own tools; PATH holds nothing else, so a real sudo is not found.
for t in grep env; do ln -s "$(command -v $t)" "$bin/$t"; done
# Without sudo: the same tools less sudo.
mkdir "$work/nosudo"
for t in dpkg-query apt-get id grep env; do ln -s "$bin/$t" "$work/nosudo/$t"; done

failed=0
# name | installed | uid | sudo | PATH | group | expected status | expected log | expected message
check() {
  local name=$1 installed=$2 uid=$3 sudo=$4 path=$5 group=$6 status=$7 log=$8 message=$9
  tr ' ' '\n' <<<"$installed" >"$work/installed"
  : >"$work/log"
  local out got
  out=$(env -i WORK="$work" UID_="$uid" SUDO="$sudo" PATH="$path" "$BASH" "$script" $group 2>&1)
  got=$?
  local actual
  actual=$(cat "$work/log")
  if [ "$got" != "$status" ] || [ "$actual" != "$log" ] || [[ $out != *"$message"* ]]; then
    echo "FAIL $name: status $got (expected $status)"
    echo "  log: $actual"
    echo "  expected log: $log"
    echo "  output: $out"
    echo "  expected output containing: $message"
    failed=1
  fi
}

# The packages of tabulon-pdf, the import and --mail (build and test), of the
# format check, of the second compiler and of the package test, there in
# every case below.
pdf_build="pkg-config libdeflate-dev libfontconfig1-dev libxml2-dev libzint-dev librsvg2-dev libcairo2-dev glabels-data fonts-dejavu-core libicu-dev libgmime-3.0-dev"
there="$pdf_build poppler-utils qpdf zbar-tools clang-format clang dpkg-dev file strace mmdebstrap"
all="cmake g++ make libncurses-dev libgtest-dev python3 tmux $there"
check "all there: nothing run, nothing said" "$all" 1000 no "$work/nosudo" test 0 "" ""
[ -z "$(env -i WORK="$work" UID_=1000 PATH="$work/nosudo" "$BASH" "$script" test 2>&1)" ] ||
  { echo "FAIL all there: printed something"; failed=1; }
check "build does not ask for the test packages" "cmake g++ make libncurses-dev $pdf_build" 1000 no "$work/nosudo" build 0 "" ""
check "root installs the missing ones after an update" "cmake make libncurses-dev $there" 0 no "$work/nosudo" test 0 \
  "root noninteractive apt-get update -qq
root noninteractive apt-get install -y -qq g++ libgtest-dev python3 tmux" "installing g++ libgtest-dev python3 tmux"
check "a user with sudo installs through it" "$all" 1000 ok "$bin" "test fuzz" 0 \
  "sudo noninteractive apt-get update -qq
sudo noninteractive apt-get install -y -qq libclang-rt-dev" ""
check "a user without sudo is told what to run" "cmake g++ make libncurses-dev $there" 1000 no "$work/nosudo" test 1 "" \
  "missing Debian packages: libgtest-dev python3 tmux
Install them as root with: apt-get install libgtest-dev python3 tmux"
check "sudo that wants a password: told, nothing installed" "cmake g++ make libncurses-dev python3 $there" 1000 no "$bin" test 1 "" \
  "Install them with: sudo apt-get install libgtest-dev tmux"
# The package build (CPack's DEB generator) cannot run without file, which a
# fresh machine lacks.
for group in test deb; do
  check "$group asks for file" "${all/ file / } lintian" 0 no "$work/nosudo" $group 0 \
    "root noninteractive apt-get update -qq
root noninteractive apt-get install -y -qq file" "installing file"
done
check "an unknown group is refused" "$all" 0 no "$bin" tset 2 "" "no package group 'tset'"
exit $failed
