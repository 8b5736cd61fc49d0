#!/usr/bin/env bash
# Runs a command with a display: the current one if there is one, otherwise a
# private virtual X server with a window manager, as on a desktop (windows
# expect the manager's atoms to exist).
set -uo pipefail

if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then
    exec "$@"
fi

# The server picks a free display itself and reports it, so two checks
# started at once never share one or lose it to each other.
fifo_dir=$(mktemp -d)
mkfifo "$fifo_dir/fd"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp 3>"$fifo_dir/fd" >/dev/null 2>&1 &
xvfb=$!
wm=""
cleanup() {
    [ -n "$wm" ] && kill "$wm" 2>/dev/null
    kill "$xvfb" 2>/dev/null
    wait 2>/dev/null
    rm -rf "$fifo_dir"
}
trap cleanup EXIT

number=""
read -r -t 30 number <"$fifo_dir/fd" || true
[ -n "$number" ] || { echo "with-display: the virtual display did not start" >&2; exit 1; }
export DISPLAY=":$number"

openbox --sm-disable >/dev/null 2>&1 &
wm=$!
for _ in $(seq 100); do
    xprop -root _NET_SUPPORTED 2>/dev/null | grep -q "_NET_WM_WINDOW_TYPE" && break
    sleep 0.1
done

"$@"
