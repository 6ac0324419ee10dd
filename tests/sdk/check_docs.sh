#!/usr/bin/env bash
# The manual pages and the bash completion of an installed Linux tree:
#   tests/sdk/check_docs.sh PREFIX
# - share/man/man1/pxictl.1 and simctl.1 (or .1.gz) render with man without a
#   warning, and each shows its verbs;
# - share/bash-completion/completions/pxictl is valid bash, and completing
#   "pxictl ro" gives "route", both from the installed pxictl's help and from
#   the built-in list when pxictl cannot be run.
set -euo pipefail
prefix=$(realpath "$1")
fail() { echo "check_docs: $*" >&2; exit 1; }

# page PROGRAM: the installed page's path.
page() {
  local p
  for p in "$prefix/share/man/man1/$1.1" "$prefix/share/man/man1/$1.1.gz"; do
    [ -f "$p" ] && { echo "$p"; return; }
  done
  fail "no manual page $1(1) in $prefix/share/man/man1"
}

# program: a text each page must show (a verb and an option of its own).
for entry in "pxictl:reserve-many" "pxictl:--root DIR" "pxictl:TALVERN_ROOT" "simctl:journal" "simctl:fault read|write" "talvern-i2c:adapters"; do
  program=${entry%%:*} text=${entry#*:}
  file=$(page "$program")
  warnings=$(MANWIDTH=80 man --warnings -l "$file" 2>&1 >/dev/null) || fail "man cannot render $file"
  [ -z "$warnings" ] || fail "man warns about $file: $warnings"
  # The page first, then the search: grep -q ending the pipe early would fail
  # the pipeline (pipefail) when man or col are still writing.
  shown=$(MANWIDTH=80 man -l "$file" 2>/dev/null | col -b) || fail "man cannot render $file"
  grep -qF -- "$text" <<<"$shown" || fail "$file does not show '$text'"
done

completion=$prefix/share/bash-completion/completions/pxictl
[ -f "$completion" ] || fail "no bash completion in $completion"
bash -n "$completion" || fail "$completion is not valid bash"
# complete WORDS...: what the completion offers for the last word.
complete_words() {
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); _pxictl; printf "%s\n" "${COMPREPLY[@]}"' \
    _ "$completion" "$@"
}
# program words... | expected offer
while IFS='|' read -r words expected; do
  # shellcheck disable=SC2086
  got=$(complete_words $words | tr '\n' ' ')
  [ "$got" = "$expected " ] || fail "completing '$words' offered '$got', expected '$expected'"
done <<EOF
$prefix/bin/pxictl ro|route
/nonexistent/pxictl ro|route
$prefix/bin/pxictl --root /tmp ro|route
$prefix/bin/pxictl chassis --driver TALVERNCh8|TALVERNCh8s
$prefix/bin/pxictl show --j|--json
$prefix/bin/pxictl --v|--version
EOF
echo "check_docs: the manual pages render without warnings and the completion completes"
