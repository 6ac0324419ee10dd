#!/usr/bin/env bash
# A 32-bit and a 64-bit program share one trigger state, the way they do on a
# 64-bit Windows machine:
#   tests/sdk/mixed_word_size.sh WIN32_BIN WIN64_BIN WORKDIR
# runs pxictl of the win32 and the win64 build side by side in the current
# 64-bit WINEPREFIX against one sandbox. Each registers its own build of the
# simulated system module in its registry view (simctl install), under the one
# path C:\windows\system32\TALVERNSimSystemModule.dll that Windows resolves to
# system32 for 64-bit and to syswow64 for 32-bit programs. A trigger manager
# that loaded the other word size's module could not program a bridge, so every
# route below also shows that each program went through its own module.
set -euo pipefail
bin32=$(realpath "$1") bin64=$(realpath "$2") work=$3
run=$(cd "$(dirname "$0")/../../cmake" && pwd)/wine-run
: "${WINEPREFIX:?a 64-bit WINEPREFIX is needed}"
[ -d "$WINEPREFIX/drive_c/windows/syswow64" ] || { echo "mixed_word_size: $WINEPREFIX is not a 64-bit prefix" >&2; exit 1; }
fail() { echo "mixed_word_size: $*" >&2; exit 1; }
# One running machine for the whole test: a Wine session that ends is a
# restart, which deletes the trigger state file (it is scheduled for deletion
# at restart).
# A server left running (e.g. by an earlier run) is ended first.
. "$(dirname "$0")/../../cmake/wine-env.sh"
talvern_wine_start || fail "cannot start a persistent Wine server for $WINEPREFIX"
trap talvern_wine_stop EXIT
rm -rf "$work" && mkdir -p "$work/root/Windows" "$work/root/temp/talvern"
root="$work/root"
cp "$(dirname "$0")/../../sim/pxisys.ini" "$root/Windows/pxisys.ini"

cp "$bin64/TALVERNSimSystemModule.dll" "$WINEPREFIX/drive_c/windows/system32/TALVERNSimSystemModule.dll"
cp "$bin32/TALVERNSimSystemModule.dll" "$WINEPREFIX/drive_c/windows/syswow64/TALVERNSimSystemModule.dll"
module='C:\windows\system32\TALVERNSimSystemModule.dll'
"$run" "$bin32/simctl.exe" --root "$root" install "$module" >/dev/null || fail "32-bit simctl install failed"
"$run" "$bin64/simctl.exe" --root "$root" install "$module" >/dev/null || fail "64-bit simctl install failed"

p32() { "$run" "$bin32/pxictl.exe" --root "$root" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
p64() { "$run" "$bin64/pxictl.exe" --root "$root" "$@" 2>&1 | tr -d '\r'; return "${PIPESTATUS[0]}"; }
expect() {  # expect EXIT TEXT -- command...: the command exits EXIT and prints a line containing TEXT
  local want=$1 text=$2; shift 3
  local out rc=0
  out=$("$@") || rc=$?
  [ "$rc" -eq "$want" ] || fail "'${*}' exited $rc, expected $want: $out"
  grep -qF -- "$text" <<<"$out" || fail "'${*}' printed '$out', expected '$text'"
}

s32=$(p32 open client-32) || fail "32-bit open failed"
s64=$(p64 open client-64) || fail "64-bit open failed"
[ "$s32" != "$s64" ] || fail "both programs got session $s32"

# Reservations: a line one program holds is refused to the other.
expect 0 "" -- p64 reserve "$s64" 2 5
expect 1 "TRM_ERROR_RESERVED_BY_OTHER_CLIENT" -- p32 reserve "$s32" 2 5
# Routes through each program's own module, seen by the other.
expect 0 "" -- p64 route "$s64" 1 5 2 5
expect 0 "reserved by client-64" -- p32 line "$s32" 2 5
expect 0 "routed from bus 1 line 5" -- p32 line "$s32" 2 5
expect 0 "" -- p32 reserve "$s32" 3 1
expect 0 "" -- p32 route "$s32" 2 1 3 1
expect 0 "routed from bus 2 line 1" -- p64 line "$s64" 3 1
# The same picture from both, register shadows included.
show32=$(p32 show --json) show64=$(p64 show --json)
[ "$show32" = "$show64" ] || fail "the two programs see different states:
$show32
---
$show64"
# Sessions: the 32-bit program closes the 64-bit one's session.
expect 0 "" -- p32 close "$s64"
expect 1 "TRM_ERROR_SESSION_CLOSED" -- p64 reserve "$s64" 1 0
# Clearing from the 64-bit side switches off the 32-bit program's route.
s64b=$(p64 open client-32) || fail "64-bit open failed"
expect 0 "" -- p64 clear-all "$s64b"
expect 0 "free" -- p32 line "$s32" 3 1
echo "mixed_word_size: a 32-bit and a 64-bit pxictl shared sessions, reservations and routes"
