# The project's Wine environment, sourced by the scripts and by cmake/wine-run:
# its own prefixes (TALVERN_WINEPREFIX and TALVERN_WINEPREFIX64 choose others),
# no debug output, no Mono or Gecko installer, no debugger on a crash.
talvern_wineprefix32="${TALVERN_WINEPREFIX:-$HOME/.cache/talvern/wineprefix}"
talvern_wineprefix64="${TALVERN_WINEPREFIX64:-$HOME/.cache/talvern/wineprefix64}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=;winedbg.exe=d}"

# talvern_wine_stop [PREFIX]: ends the Wine server of PREFIX (default: the
# current WINEPREFIX) if one runs.
talvern_wine_stop() {
  WINEPREFIX="${1:-$WINEPREFIX}" wineserver -k 2>/dev/null || true
}

# talvern_wine_start [PREFIX]: a fresh persistent server for PREFIX (default:
# the current WINEPREFIX), pinned to the first CPU like the tests, after ending
# a leftover one. Fails when it cannot be started.
talvern_wine_start() {
  local prefix="${1:-$WINEPREFIX}"
  talvern_wine_stop "$prefix"
  WINEPREFIX="$prefix" taskset -c 0 wineserver -p
}
