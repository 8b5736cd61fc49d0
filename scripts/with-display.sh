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
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/fd"
xvfb=""
wm=""
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$fifo_dir"
}
trap cleanup EXIT

number=""
for n in $(seq 90 160); do
    Xvfb ":$n" -displayfd 3 -screen 0 1920x1080x24 ${dpi:+-dpi "$dpi"} -nolisten tcp 3>"$fifo_dir/fd" >/dev/null 2>&1 &
    xvfb=$!
    read -r -t 30 number <"$fifo_dir/fd" || number=""
    [ -n "$number" ] && break
    kill "$xvfb" 2>/dev/null
    wait "$xvfb" 2>/dev/null
    xvfb=""
done
[ -n "$number" ] || { echo "with-display: no virtual display could be started" >&2; exit 1; }
export DISPLAY=":$number"

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTED 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE" && break
    sleep 0.1
done

"$@"
