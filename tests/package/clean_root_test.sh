#!/usr/bin/env bash
# The Debian package installed as a user installs it (apt-get install
# ./tabulon_*.deb) into a clean root of this machine's Debian release: then
# every command runs from PATH, with its manual page, and a fresh interactive
# shell has its bash completion.
#   clean_root_test.sh BUILD_DIR VERSION
#
# The root (mmdebstrap, minbase, from the mirrors this machine's apt uses) and
# the packages apt downloads into it are kept in TABULON_ROOT_CACHE (default
# ~/.cache/tabulon/clean-root) and the root is made again after a week, so a
# repeated run needs no mirror. Where the test cannot run (not root, no
# mmdebstrap, no mount namespace or chroot, as inside a container or a chroot
# itself, no mirror and nothing cached) it says why and exits 77, which ctest
# shows as skipped.
set -euo pipefail
build=$(realpath "$1")
version=$2

skip() {
  echo "SKIPPED: $*"
  exit 77
}
fail() {
  echo "FAIL: $*"
  exit 1
}

[ "$(id -u)" = 0 ] || skip "installing into a clean root needs root (chroot)"
command -v mmdebstrap >/dev/null || skip "mmdebstrap is not installed (scripts/ensure-packages test)"
command -v dpkg-shlibdeps >/dev/null || skip "dpkg-dev is not installed (scripts/ensure-packages test)"
command -v file >/dev/null || skip "file, which the package build needs, is not installed (scripts/ensure-packages test)"
# The root is entered through a private mount namespace and chroot; inside a
# container or a chroot the kernel may refuse either.
why=$(unshare --mount --propagation private true 2>&1) ||
  skip "this machine cannot make a private mount namespace for the clean root (${why:-unshare failed})"
why=$(chroot / true 2>&1) || skip "this machine does not allow chroot (${why:-chroot failed})"
suite=$(sed -n 's/^VERSION_CODENAME=//p' /etc/os-release 2>/dev/null)
[ -n "$suite" ] || skip "/etc/os-release names no Debian release"
arch=$(dpkg --print-architecture)

# The machine's apt sources, handed to mmdebstrap as they are.
sources=()
grep -qs '^deb ' /etc/apt/sources.list && sources+=(/etc/apt/sources.list)
for f in /etc/apt/sources.list.d/*.list /etc/apt/sources.list.d/*.sources; do
  [ -f "$f" ] && sources+=("$f")
done
[ ${#sources[@]} -gt 0 ] || skip "this machine's apt has no sources to make a root from"
mirrors=$(grep -hv '^[[:space:]]*#' "${sources[@]}" | grep -oE 'https?://[^ /]+' | sort -u | paste -sd' ')

# mirror_reachable: whether one of the mirrors answers on its port.
mirror_reachable() {
  local uri host port
  for uri in $mirrors; do
    host=${uri#*://}
    port=80
    [[ $uri == https* ]] && port=443
    [[ $host == *:* ]] && port=${host##*:} host=${host%:*}
    # shellcheck disable=SC2016 # expanded by the inner shell
    timeout 5 bash -c 'exec 3<>"/dev/tcp/$0/$1"' "$host" "$port" 2>/dev/null && return 0
  done
  return 1
}

cache=${TABULON_ROOT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/tabulon/clean-root}/$suite-$arch
mkdir -p "$cache/archives"
# One run at a time uses the cache (other worktrees share it).
exec 9>"$cache/lock"
flock 9

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
root=$work/root

# The package, built from this build's install rules.
cpack -G DEB --config "$build/CPackConfig.cmake" -B "$work/package" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; fail "cpack could not build the package"; }
deb=$(ls "$work/package"/tabulon_*.deb)

tarball=$cache/root.tar
if [ -z "$(find "$tarball" -mtime -7 2>/dev/null)" ]; then
  if ! mirror_reachable; then
    [ -f "$tarball" ] || skip "no Debian mirror of this machine's apt sources answers ($mirrors), and no clean root is cached"
    echo "The mirror cannot be reached: the cached root, made over a week ago, is used."
  else
    echo "Making a clean $suite root with mmdebstrap (cached in $cache)"
    # The target's extension tells mmdebstrap to write a tarball.
    mmdebstrap --quiet --variant=minbase --skip=cleanup/apt/lists "$suite" "$cache/new.tar" "${sources[@]}" ||
      fail "mmdebstrap could not make a $suite root"
    mv "$cache/new.tar" "$tarball"
  fi
fi
mkdir "$root"
tar -xf "$tarball" -C "$root"
cp -p "$cache/archives/"*.deb "$root/var/cache/apt/archives/" 2>/dev/null || true
cp "$deb" "$root/tmp/"
cp /etc/resolv.conf "$root/etc/resolv.conf" 2>/dev/null || true

# in_root COMMAND...: runs it in the root with /proc mounted (where the
# machine allows), the mount gone when it ends.
in_root() {
  # shellcheck disable=SC2016 # expanded by the inner shell
  unshare --mount --propagation private \
    sh -c 'mount -t proc proc "$0/proc" 2>/dev/null; exec chroot "$0" "$@"' "$root" \
    env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LC_ALL=C.UTF-8 TERM=dumb \
    DEBIAN_FRONTEND=noninteractive "$@"
}

# man beside the package (bash-completion comes as its recommendation). man-db
# rebuilds no index on each install here.
install_package() {
  in_root apt-get install -y -q "/tmp/${deb##*/}" man-db >"$work/apt.log" 2>&1
}
echo 'man-db man-db/auto-update boolean false' | in_root debconf-set-selections
if ! install_package; then
  # The cached lists may name packages the mirror no longer has.
  mirror_reachable || { tail -5 "$work/apt.log"; skip "the mirror cannot be reached and the cache lacks packages the install needs"; }
  in_root apt-get update -q >"$work/update.log" 2>&1 || { cat "$work/update.log"; fail "apt-get update failed in the root"; }
  install_package || { cat "$work/apt.log"; fail "apt-get install ./${deb##*/} failed in the clean root"; }
fi
cp -n "$root/var/cache/apt/archives/"*.deb "$cache/archives/" 2>/dev/null || true

cat >"$root/tmp/check.sh" <<'CHECK'
version=$1
failed=0
problem() { echo "FAIL: $*"; failed=1; }
for c in tabulon tabulon-import tabulon-export tabulon-print tabulon-pdf; do
  [ "$(command -v $c)" = /usr/bin/$c ] || problem "$c is not on PATH"
  got=$($c --version 2>&1)
  [ "$got" = "$c $version" ] || problem "$c --version says '$got'"
  $c --help >/tmp/help 2>&1 && [ -s /tmp/help ] || problem "$c --help failed: $(cat /tmp/help)"
done
grep -q '^Usage: tabulon-pdf' /tmp/help || problem "tabulon-pdf --help shows no usage"

[ "$(man -w tabulon-print)" = /usr/share/man/man1/tabulon-print.1.gz ] || problem "man -w tabulon-print: $(man -w tabulon-print 2>&1)"
man -P cat tabulon-print 2>/dev/null | grep -q '^NAME' || problem "man tabulon-print shows no page"

# Defined from a fresh interactive shell's first prompt, nothing sourced by
# hand: root's login shell (su -) and a new user's shells. (Debian's .bashrc
# for root loads no completion in a shell that is not a login shell.)
useradd -m -s /bin/bash reader
while read -r user flags; do
  shown=$(su -s /bin/bash "$user" -c "bash $flags -c 'complete -p tabulon-print'" </dev/null 2>/tmp/shell.err)
  [ "$shown" = "complete -F _tabulon tabulon-print" ] ||
    problem "complete -p tabulon-print in $user's bash $flags: '$shown' $(grep -v 'job control\|process group' /tmp/shell.err)"
done <<'SHELLS'
root -il
reader -i
reader -il
SHELLS
[ "$(dpkg-query -W -f='${Conffiles}' tabulon | awk '{print $1}')" = /etc/bash_completion.d/tabulon ] ||
  problem "/etc/bash_completion.d/tabulon is not the package's conffile"

# The per-command file, as bash-completion loads it on the first Tab.
shown=$(bash -c '. /usr/share/bash-completion/bash_completion
  loader=$(complete -p -D | sed -n "s/.*-F \([^ ]*\).*/\1/p")
  "$loader" tabulon-print >/dev/null 2>&1
  complete -p tabulon-print' 2>&1)
[[ $shown == "complete -F _tabulon tabulon-print" ]] || problem "complete -p tabulon-print: $shown"
replies=$(cd /usr/share/tabulon/examples && bash -c '. /usr/share/bash-completion/completions/tabulon-print
  COMP_WORDS=(tabulon-print ADDR L) COMP_CWORD=2; _tabulon
  printf "%s\n" "${COMPREPLY[@]}" | sort | paste -sd" "')
[ "$replies" = "LABELS LETTER" ] || problem "tabulon-print ADDR L<Tab> offers '$replies'"

# What the tools need to run came with the package: a letter drawn as a PDF.
(cd /usr/share/tabulon/examples && tabulon-print ADDR LETTER - 2>/tmp/print.err | tabulon-pdf -o /tmp/letters.pdf) ||
  problem "tabulon-print | tabulon-pdf failed: $(cat /tmp/print.err)"
[ "$(head -c 5 /tmp/letters.pdf 2>/dev/null)" = %PDF- ] || problem "tabulon-pdf wrote no PDF"
# tabulon-print --pdf through its module, installed under /usr/lib/tabulon.
(cd /usr/share/tabulon/examples && tabulon-print --pdf ADDR LETTER /tmp/direct.pdf 2>/tmp/print.err) ||
  problem "tabulon-print --pdf failed: $(cat /tmp/print.err)"
[ "$(head -c 5 /tmp/direct.pdf 2>/dev/null)" = %PDF- ] || problem "tabulon-print --pdf wrote no PDF"
dpkg-query -W -f='${Status}\n' fonts-dejavu-core glabels-data bash-completion 2>&1 | grep -vqx 'install ok installed' &&
  problem "fonts-dejavu-core, glabels-data or bash-completion is not installed"
exit $failed
CHECK
in_root bash /tmp/check.sh "$version"
