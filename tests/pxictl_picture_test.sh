#!/usr/bin/env bash
# pxictl watch and show --svg end to end, in a sandbox with the simulated
# chassis (buses 1, 2, 3; two bridges).
#
#   pxictl_picture_test.sh BIN_DIR SOURCE_DIR terminal|pipe|svg
#
# terminal: tmux runs `pxictl watch`; another process reserves and routes a
#           line; the pane shows the owner and the route; q and Ctrl-C end it
#           with status 0 and the terminal's modes and screen as they were.
# pipe:     output into a file: one picture per change, nothing in between.
# svg:      the picture of a known state is XML, renders to PNG, and holds
#           each owner, one arrow per route and the bridge numbers.
# Exit 77 (skipped) when the part's tool is not installed.
set -uo pipefail

BIN=$(cd "$1" && pwd)
SRC=$(cd "$2" && pwd)
PART=$3
PXICTL="$BIN/pxictl"

ROOT=$(mktemp -d "${TMPDIR:-/tmp}/talvern-picture.XXXXXX")
TMUX_SOCKET="talvern-watch-test-$$"
WATCH_PID=
cleanup() {
    [ -n "$WATCH_PID" ] && kill "$WATCH_PID" 2>/dev/null
    [ "$PART" = terminal ] && tmux -L "$TMUX_SOCKET" kill-server 2>/dev/null
    rm -rf "$ROOT"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*" >&2
    exit 1
}
need() {
    command -v "$1" >/dev/null || { echo "skipped: $1 is not installed"; exit 77; }
}

# Polls `condition` (a shell command) every 0.1 s for up to 10 s.
eventually() {
    local i
    for ((i = 0; i < 100; i++)); do
        eval "$1" && return 0
        sleep 0.1
    done
    return 1
}

export TALVERN_ROOT="$ROOT"
mkdir -p "$ROOT/tmp/talvern" "$ROOT/dev/shm" "$ROOT/run/talvern" "$ROOT/etc/pxisa"
cp "$SRC/sim/pxisys.ini" "$ROOT/etc/pxisa/pxisys.ini"
"$BIN/simctl" install >/dev/null || fail "simctl install"
"$BIN/simctl" reset 2 >/dev/null || fail "simctl reset"
S=$("$PXICTL" open scope-driver) || fail "pxictl open"

case "$PART" in
terminal)
    need tmux
    tmux_() { tmux -L "$TMUX_SOCKET" -f /dev/null "$@"; }
    pane() { tmux_ capture-pane -p -t watch; }
    # A shell in a pane of a known size; it records the terminal's modes
    # before and after each watch and how each watch ended.
    tmux_ new-session -d -s watch -x 150 -y 50 "env -u TMUX bash --norc --noprofile -i" || fail "tmux did not start"
    tmux_ send-keys -t watch "cd '$ROOT' && PS1='prompt> ' && clear && echo before-watch" Enter
    eventually 'pane | grep -q "^before-watch"' || fail "the shell in tmux did not start: $(pane)"

    # How each watch ends: the key that ends it, and a change made while it runs.
    for end in q C-c; do
        tmux_ send-keys -t watch "stty -a > modes-before; '$PXICTL' watch; echo \"watch-exit=\$?\"; stty -a > modes-after" Enter
        eventually 'pane | grep -q "q quits"' || fail "no full-screen picture: $(pane)"
        pane | grep -q "^Clients (1):  0 scope-driver" || fail "first picture: $(pane)"
        if [ "$end" = q ]; then
            "$PXICTL" reserve "$S" 2 0 >/dev/null && "$PXICTL" route "$S" 1 0 2 0 >/dev/null || fail "reserve/route"
            eventually 'pane | grep -q "bus 1 line 0  ->  bus 2 line 0  through bridge 1  held by scope-driver"' ||
                fail "the route did not show: $(pane)"
            pane | grep -Eq "^  0 +- +scope-driver <- 1:0 +-$" || fail "owner and route source in the table: $(pane)"
            pane | grep -q "last change: .*(2:0, bridge 1)" || fail "the time and what changed: $(pane)"
        fi
        tmux_ send-keys -t watch "$end"
        eventually 'pane | grep -q "^watch-exit="' || fail "$end did not end watch: $(pane)"
        pane | grep -q "^watch-exit=0$" || fail "exit status after $end: $(pane | grep watch-exit)"
        # The normal screen is back with what was on it, and the modes are the old ones.
        pane | grep -q "^before-watch" || fail "the screen before watch is gone after $end: $(pane)"
        ! pane | grep -q "q quits" || fail "the picture stayed on the screen after $end"
        eventually '[ -s "$ROOT/modes-after" ]' || fail "stty did not run"
        cmp -s "$ROOT/modes-before" "$ROOT/modes-after" || fail "terminal modes changed by watch ($end): $(diff "$ROOT/modes-before" "$ROOT/modes-after")"
        tmux_ send-keys -t watch "clear; rm -f modes-after; echo before-watch" Enter
        eventually 'pane | grep -q "^before-watch" && ! pane | grep -q "^watch-exit"' || fail "clear: $(pane)"
    done
    # Ctrl-Z gives the shell its screen and modes back; fg takes the screen again.
    tmux_ send-keys -t watch "stty -a > modes-before; '$PXICTL' watch" Enter
    eventually 'pane | grep -q "q quits"' || fail "no full-screen picture: $(pane)"
    tmux_ send-keys -t watch C-z
    eventually 'pane | grep -q "Stopped"' || fail "Ctrl-Z did not stop watch: $(pane)"
    pane | grep -q "^before-watch" || fail "the screen before watch is not back after Ctrl-Z: $(pane)"
    tmux_ send-keys -t watch "stty -a > modes-after; fg; echo \"watch-exit=\$?\"" Enter
    eventually '[ -s "$ROOT/modes-after" ]' || fail "stty did not run"
    cmp -s "$ROOT/modes-before" "$ROOT/modes-after" || fail "terminal modes while stopped: $(diff "$ROOT/modes-before" "$ROOT/modes-after")"
    eventually 'pane | grep -q "q quits"' || fail "fg did not bring the picture back: $(pane)"
    tmux_ send-keys -t watch q
    eventually 'pane | grep -q "^watch-exit="' || fail "q did not end watch after fg: $(pane)"
    pane | grep -q "^watch-exit=0$" || fail "exit status after fg and q: $(pane | grep watch-exit)"

    # Watching never registered a client or opened a session.
    "$PXICTL" show | grep -q "^Clients (1):" || fail "watch shows up as a client: $("$PXICTL" show)"
    "$PXICTL" show | grep -q "^Open sessions (1):" || fail "watch opened a session"
    ;;
pipe)
    "$PXICTL" watch --interval 50 >"$ROOT/log" 2>"$ROOT/err" &
    WATCH_PID=$!
    pictures() { grep -c '^--- ' "$ROOT/log"; }
    eventually '[ "$(pictures)" = 1 ]' || fail "no first picture: $(cat "$ROOT/log" "$ROOT/err")"
    sleep 1
    [ "$(pictures)" = 1 ] || fail "pictures while nothing changed: $(cat "$ROOT/log")"
    "$PXICTL" reserve "$S" 3 1 >/dev/null || fail "reserve"
    eventually '[ "$(pictures)" = 2 ]' || fail "no picture after a change: $(cat "$ROOT/log")"
    sleep 1
    [ "$(pictures)" = 2 ] || fail "more than one picture for one change: $(cat "$ROOT/log")"
    grep -Eq '^--- [0-9]{4}-[0-9]{2}-[0-9]{2} [0-9:]{8} on .* \(changed: 3:1\) ---$' "$ROOT/log" ||
        fail "separator with the time and the change: $(grep '^---' "$ROOT/log")"
    # The second picture holds the new owner; the first does not.
    awk '/^--- /{n++} n==2' "$ROOT/log" | grep -Eq "^  1 +- +- +scope-driver$" || fail "second picture: $(cat "$ROOT/log")"
    awk '/^--- /{n++} n==1' "$ROOT/log" | grep -Eq "^  1 +- +- +-$" || fail "first picture: $(cat "$ROOT/log")"
    grep -q $'\x1b' "$ROOT/log" && fail "terminal control codes in a file"
    kill -TERM "$WATCH_PID"
    wait "$WATCH_PID"
    status=$?
    WATCH_PID=
    [ "$status" = 0 ] || fail "watch ended with $status on SIGTERM"
    "$PXICTL" watch --interval 5 >/dev/null 2>&1 && fail "an interval of 5 ms was taken"
    [ $? = 2 ] || fail "usage error expected for --interval 5"
    ;;
svg)
    need xmllint
    need rsvg-convert
    D=$("$PXICTL" open 'dmm & co <2>') || fail "open"
    "$PXICTL" reserve "$S" 3 0 >/dev/null && "$PXICTL" connect "$S" 1:0 3:0 >/dev/null || fail "connect"
    "$PXICTL" reserve "$D" 2 4 >/dev/null && "$PXICTL" route "$D" 3 4 2 4 >/dev/null || fail "route"
    "$PXICTL" show --svg "$ROOT/chassis.svg" || fail "show --svg"
    xmllint --noout "$ROOT/chassis.svg" || fail "not XML"
    rsvg-convert -o "$ROOT/chassis.png" "$ROOT/chassis.svg" || fail "rsvg-convert"
    [ -s "$ROOT/chassis.png" ] || fail "no PNG"
    [ -n "${KEEP_PICTURE:-}" ] && cp "$ROOT/chassis.svg" "$ROOT/chassis.png" "$KEEP_PICTURE/"
    svg=$(cat "$ROOT/chassis.svg")
    count() { grep -o -- "$1" <<<"$svg" | wc -l; }
    [ "$(count 'class="route"')" = 3 ] || fail "arrows: $(count 'class="route"') for 3 routes"
    [ "$(count 'class="owner">scope-driver<')" = 2 ] || fail "scope-driver's two lines (2:0 and 3:0)"
    [ "$(count 'class="owner">dmm &amp; co &lt;2&gt;<')" = 1 ] || fail "dmm's line, escaped"
    [ "$(count 'class="intermediate"')" = 1 ] || fail "the intermediate line 2:0"
    [ "$(count '>bridge 1<')" = 1 ] && [ "$(count '>bridge 2<')" = 1 ] || fail "bridge numbers"
    [ "$(count '>bridge 3<')" = 0 ] || fail "a bridge where no bus is"
    grep -q "<title>bus 1 line 0 to bus 2 line 0 through bridge 1</title>" <<<"$svg" || fail "route 1:0 -> 2:0"
    grep -q "<title>bus 3 line 4 to bus 2 line 4 through bridge 2</title>" <<<"$svg" || fail "route 3:4 -> 2:4"
    grep -q ">$(hostname)</text>" <<<"$svg" || fail "machine name"
    # The same picture on standard output.
    "$PXICTL" show --svg - >"$ROOT/stdout.svg" || fail "show --svg -"
    xmllint --noout "$ROOT/stdout.svg" || fail "standard output: not XML"
    [ "$(grep -c 'class="route"' "$ROOT/stdout.svg")" = 3 ] || fail "standard output: arrows"
    # Usage errors and a file that cannot be written.
    "$PXICTL" show --svg >/dev/null 2>&1; [ $? = 2 ] || fail "--svg without a file"
    "$PXICTL" show --json --svg - >/dev/null 2>&1; [ $? = 2 ] || fail "--json with --svg"
    "$PXICTL" show --svg "$ROOT/no/such/dir/x.svg" 2>/dev/null; [ $? = 1 ] || fail "unwritable file"
    ;;
*)
    fail "unknown part $PART"
    ;;
esac
echo "ok: $PART"
