#!/usr/bin/env bash
# Installs the Debian packages on this machine, checks them as a user meets
# them, and purges them again on every way out (as root):
#   tests/sdk/check_debs.sh PACKAGE.deb...
# - every package installs with dpkg -i and dpkg reports it installed;
# - the group talvern exists and /run/talvern is root:talvern 2770;
# - the dynamic linker's cache knows each library's soname;
# - pxictl --version, run from /usr/bin by an unprivileged member of the group
#   with no library path set, finds every library (status 0) and so does the
#   Python package;
# - the manual pages and the completion are where man and bash-completion look.
# Refuses to run when a package of the same name is already installed, so it
# never purges what it did not install.
set -euo pipefail
fail() { echo "check_debs: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "must run as root (dpkg -i)"
[ $# -gt 0 ] || fail "usage: tests/sdk/check_debs.sh PACKAGE.deb..."

packages=()
for deb in "$@"; do packages+=("$(dpkg-deb -f "$deb" Package)"); done
for pkg in "${packages[@]}"; do
  if dpkg-query -W -f '${db:Status-Status}' "$pkg" 2>/dev/null | grep -qv '^not-installed$'; then
    fail "$pkg is already on this machine; remove it first"
  fi
done
had_run_dir=0
[ -e /run/talvern ] && had_run_dir=1
cleanup() {
  dpkg --purge "${packages[@]}" >/dev/null 2>&1 || echo "check_debs: purging ${packages[*]} failed" >&2
  # The directory the packages made for the running system (not one found).
  [ "$had_run_dir" = 1 ] || rm -rf /run/talvern
}
trap cleanup EXIT

dpkg -i "$@" >/tmp/check_debs.$$.log 2>&1 || { cat /tmp/check_debs.$$.log; rm -f /tmp/check_debs.$$.log; fail "dpkg -i failed"; }
rm -f /tmp/check_debs.$$.log
for pkg in "${packages[@]}"; do
  [ "$(dpkg-query -W -f '${db:Status-Status}' "$pkg")" = installed ] || fail "$pkg is not installed"
done

gid=$(getent group talvern | cut -d: -f3)
[ -n "$gid" ] || fail "no group talvern after installation"
[ "$(stat -c '%U:%G %a' /run/talvern)" = "root:talvern 2770" ] ||
  fail "/run/talvern is $(stat -c '%U:%G %a' /run/talvern 2>&1), not root:talvern 2770"

multiarch=$(dpkg-architecture -qDEB_HOST_MULTIARCH)
for lib in TALVERNTriggerManager TALVERNChDrSw TALVERNCh8s TALVERNCh; do
  # (/lib is /usr/lib on a merged-/usr system)
  ldconfig -p | grep -Eq "lib$lib\.so\.1 .*=> (/usr)?/lib/$multiarch/lib$lib\.so\.1\$" ||
    fail "the dynamic linker's cache has no lib$lib.so.1 in /usr/lib/$multiarch"
done

# An unprivileged member of the group (no such user needs to exist).
member=(setpriv --reuid=64123 --regid=64123 --groups="$gid" env -i PATH=/usr/bin:/bin)
out=$("${member[@]}" pxictl --version 2>&1) || { echo "$out"; fail "pxictl --version as a member of the group failed"; }
for lib in TALVERNTriggerManager TALVERNChDrSw TALVERNCh8s TALVERNCh; do
  grep -qx "$lib 1.0.0: /usr/lib/$multiarch/lib$lib.so.1" <<<"$out" ||
    { echo "$out"; fail "pxictl --version did not find $lib"; }
done
out=$("${member[@]}" python3 -c 'import talvern._library as l; print(l.library("TALVERNTriggerManager"))' 2>&1) ||
  { echo "$out"; fail "the Python package cannot load the trigger manager"; }

[ -f "/usr/share/man/man1/pxictl.1.gz" ] && [ -f "/usr/share/man/man1/simctl.1.gz" ] || fail "manual pages missing"
MANWIDTH=80 man -w pxictl | grep -q /usr/share/man/man1/pxictl.1.gz || fail "man does not find pxictl(1)"
[ -f /usr/share/bash-completion/completions/pxictl ] || fail "bash completion missing"
echo "check_debs: ${#packages[@]} packages installed; pxictl and Python found the libraries as a member of talvern; purging them"
