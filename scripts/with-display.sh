#!/usr/bin/env bash
# Runs a command with a display: the current one if there is one, otherwise a
# private virtual X server with a window manager, as on a desktop (windows
# expect the manager's atoms to exist).
set -uo pipefail

# WITH_DISPLAY_DPI asks for a private server with that resolution, a screen
# as a desktop scaled by DPI / 96 shows it, whatever display there is.
dpi="${WITH_DISPLAY_DPI:-}"
case "$dpi" in
    "" | [1-9][0-9] | [1-9][0-9][0-9]) ;;
    *) echo "with-display: WITH_DISPLAY_DPI must be a number of dots per inch" >&2; exit 2 ;;
esac

if [ -z "$dpi" ] && [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi

# Each server reports through -displayfd once it is ready, or exits when its
# display is taken: a display is only used once its own server has said so,
# so two checks started at once never share one. Numbers start at 90: the
# framework's headless programs fall back to :0 when DISPLAY is unset, and
# must not find a server of ours there.
#
# A server must outlive every client of the command. It would reset when its
# last client disconnects (-noreset stops that), and after any reset it writes
# its number to the -displayfd pipe again and dies if nobody reads it: the
# pipe's read end stays open until the end. It runs in a session of its own,
# so that no terminal's hangup (SIGHUP, another reset) reaches it.
scratch=$(mktemp -d)
mkfifo "$scratch/fd"
xvfb=""
wm=""
cleanup() {
    # A manager a check stopped (SIGSTOP) takes its signal once continued.
    [ -n "$wm" ] && { kill "$wm"; kill -CONT "$wm"; } 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    exec 4<&- 2>/dev/null
    rm -rf "$scratch"
}
trap cleanup EXIT

number=""
for n in $(seq 90 160); do
    setsid Xvfb ":$n" -displayfd 3 -noreset -screen 0 1920x1080x24 ${dpi:+-dpi "$dpi"} -nolisten tcp \
        3>"$scratch/fd" </dev/null >/dev/null 2>"$scratch/xvfb.log" &
    xvfb=$!
    exec 4<"$scratch/fd"
    read -r -t 30 number <&4 || number=""
    [ -n "$number" ] && break
    exec 4<&-
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=""
done
[ -n "$number" ] || { echo "with-display: no virtual display could be started" >&2; exit 1; }
export DISPLAY=":$number"

openbox --sm-disable >"$scratch/wm.log" 2>&1 &
wm=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTED 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE" && break
    sleep 0.1
done
if ! kill -0 "$wm" 2>/dev/null; then
    echo "with-display: the window manager of $DISPLAY could not start:" >&2
    tail -n 5 "$scratch/wm.log" >&2
    exit 1
fi
# A check that must slow the window manager down (SIGSTOP) finds it here.
export WITH_DISPLAY_WM_PID="$wm"

"$@"
status=$?

# A command that failed because its server went away says so.
if ! kill -0 "$xvfb" 2>/dev/null; then
    echo "with-display: the X server of $DISPLAY exited during the command:" >&2
    tail -n 5 "$scratch/xvfb.log" >&2
    [ "$status" -ne 0 ] || status=1
elif ! kill -0 "$wm" 2>/dev/null; then
    echo "with-display: the window manager of $DISPLAY exited during the command:" >&2
    tail -n 5 "$scratch/wm.log" >&2
    [ "$status" -ne 0 ] || status=1
fi
exit "$status"
